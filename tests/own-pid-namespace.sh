# Sourced first by each test runner (xvfb-run.sh, sway-run.sh, mutter-run.sh): as root, runs
# the runner again as the first process of a PID namespace of its own. Whatever the test
# starts, and whatever that starts in turn, detached or not, then ends with the runner: the
# kernel ends every process of a namespace whose first process has ended, and the runner gets
# SIGTERM when whoever started it (ctest at a timeout, Ctrl-C) ends first. The first process
# of a namespace takes only the signals that it handles: each runner traps INT and TERM.
# Without root the runners end their own process groups, and nothing more; so they do as
# root where no such namespace can be made, which they say in one line.
#
# The namespace's /proc (its own processes) needs a mount namespace too. unshare makes that
# one private from its root down, which fails where the root is no mount point, as in a
# chroot: there the mounts are left as they are and only the new /proc is kept private (it
# is a mount point wherever chroot users mount proc). A container without the right to make
# namespaces refuses both.
if [ "$$" -ne 1 ] && [ "$(id -u)" -eq 0 ]; then
    own_pid_namespace_why=
    for own_pid_namespace_propagation in private unchanged; do
        if own_pid_namespace_why=$(unshare --pid --fork --mount-proc \
            --propagation "$own_pid_namespace_propagation" -- true 2>&1); then
            exec unshare --pid --fork --kill-child=TERM --mount-proc \
                --propagation "$own_pid_namespace_propagation" -- bash "$0" "$@"
        fi
    done
    own_pid_namespace_why=${own_pid_namespace_why##*$'\n'}
    echo "$(basename "$0"): no PID namespace of its own here (${own_pid_namespace_why:-unshare failed}): ending its own process group only" >&2
    unset own_pid_namespace_why own_pid_namespace_propagation
fi
