# Sourced first by each test runner (xvfb-run.sh, sway-run.sh, mutter-run.sh): as root, runs
# the runner again as the first process of a PID namespace of its own. Whatever the test
# starts, and whatever that starts in turn, detached or not, then ends with the runner: the
# kernel ends every process of a namespace whose first process has ended, and the runner gets
# SIGTERM when whoever started it (ctest at a timeout, Ctrl-C) ends first. The first process
# of a namespace takes only the signals that it handles: each runner traps INT and TERM.
# Without root the runners end their own process groups, and nothing more.
if [ "$$" -ne 1 ] && [ "$(id -u)" -eq 0 ]; then
    exec unshare --pid --fork --kill-child=TERM --mount-proc -- bash "$0" "$@"
fi
