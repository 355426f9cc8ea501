#!/usr/bin/env bash
# Runs one test program on a headless sway of its own, with Xwayland (unless told not to), so
# that tests never touch the user's session. sway refuses root and Xwayland admits only its own user, so as
# root both run as nobody, and so does the program; its files are copied where nobody can
# read them first.
# Usage: sway-run.sh [--tiling] [--no-xwayland] [--env NAME=VALUE]... program [args...]
# --tiling: as sway's own default config has it, every window tiled with its title bar and
# border, focus following the mouse, a bar at the top; else every window floats, borderless.
# --no-xwayland: a session with no X server at all (`xwayland disable`): the program finds no
# DISPLAY and no QT_QPA_PLATFORM, and chooses for itself. Otherwise QT_QPA_PLATFORM=xcb,
# unless an --env names another.
# The program finds: WAYLAND_DISPLAY and DISPLAY; SWAYSOCK for swaymsg; ZOOMLET_TEST_DIR, a
# directory it may write (backgrounds, saved files); ZOOMLET_SWAY_PID; ZOOMLET_SWAY_LAYOUT,
# "tiling" or "floating".
set -u
. "$(dirname "$0")/own-pid-namespace.sh"
envs=()
layout=floating
xwayland=enable
while [ $# -gt 0 ]; do
    case "$1" in
    --env) envs+=("$2"); shift 2 ;;
    --tiling) layout=tiling; shift ;;
    --no-xwayland) xwayland=disable; shift ;;
    *) break ;;
    esac
done
program=$1
shift

dir=$(mktemp -d)
chmod 755 "$dir"
runtime="$dir/runtime"
mkdir -m 700 "$runtime" "$dir/home" "$dir/work"
cp "$program" "$dir/program"
chmod 755 "$dir/program"
as=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$runtime" "$dir/home" "$dir/work"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# A copy of the sanitizer suppressions that nobody can read.
if [ -n "${LSAN_OPTIONS:-}" ]; then
    supp=$(printf '%s' "$LSAN_OPTIONS" | sed -n 's/^\(.*:\)\{0,1\}suppressions=\([^:]*\).*/\2/p')
    if [ -n "$supp" ] && [ -r "$supp" ]; then
        cp "$supp" "$dir/lsan.supp" && chmod 644 "$dir/lsan.supp"
        LSAN_OPTIONS=${LSAN_OPTIONS//$supp/$dir/lsan.supp}
    fi
fi

cat >"$dir/config" <<EOF
xwayland $xwayland
output HEADLESS-1 mode 1024x768 position 0 0 bg #000000 solid_color
# The software cursor would show up in every capture: it hides a moment after it stops.
seat seat0 hide_cursor 100
EOF
[ "$xwayland" = enable ] && echo "exec sh -c 'echo \"\$DISPLAY\" > $dir/work/display'" >>"$dir/config"
if [ "$layout" = tiling ]; then
    # The default config's bar, without its clock, whose every second would change the
    # screen under the tests, and on the first output only, so that the others show nothing
    # but what the tests put there.
    cat >>"$dir/config" <<EOF
bar {
    position top
    output HEADLESS-1
}
EOF
else
    cat >>"$dir/config" <<EOF
focus_follows_mouse no
default_border none
default_floating_border none
for_window [class=".*"] floating enable
for_window [app_id=".*"] floating enable
EOF
fi
chmod 644 "$dir/config"

# Only this script's own processes are ended: sway leads a process group of its own.
sway_pid=
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill -TERM "$program_pid" 2>/dev/null
        wait "$program_pid" 2>/dev/null
    fi
    if [ -n "$sway_pid" ]; then
        kill -TERM -- "-$sway_pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$sway_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$sway_pid" 2>/dev/null
        wait "$sway_pid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$runtime" \
    ${ZOOMLET_TEST_RUN:+ZOOMLET_TEST_RUN=$ZOOMLET_TEST_RUN} WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setsid "${as[@]}" sway --config "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!

fail() {
    echo "sway-run.sh: $1" >&2
    tail -n 30 "$dir/sway.log" >&2
    exit 1
}
socket=
for _ in $(seq 200); do
    kill -0 "$sway_pid" 2>/dev/null || fail "sway ended at start-up"
    socket=$(cd "$runtime" 2>/dev/null && ls sway-ipc.*.sock 2>/dev/null | head -n 1)
    [ -n "$socket" ] && { [ "$xwayland" = disable ] || [ -s "$dir/work/display" ]; } && break
    sleep 0.05
done
[ -n "$socket" ] || fail "sway did not start"
wayland=$(cd "$runtime" && ls wayland-* | grep -v '\.lock$' | head -n 1)
display=
if [ "$xwayland" = enable ]; then
    [ -s "$dir/work/display" ] || fail "Xwayland did not start"
    display=$(cat "$dir/work/display")
fi
run_as() {
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$runtime" \
        WAYLAND_DISPLAY="$wayland" ${display:+DISPLAY="$display"} SWAYSOCK="$runtime/$socket" \
        ${ZOOMLET_TEST_RUN:+ZOOMLET_TEST_RUN=$ZOOMLET_TEST_RUN} \
        "${as[@]}" "$@"
}
extra=(ZOOMLET_TEST_DIR="$dir/work" ZOOMLET_SWAY_PID="$sway_pid" ZOOMLET_SWAY_LAYOUT="$layout")
if [ "$xwayland" = enable ]; then
    for _ in $(seq 200); do
        run_as xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done
    run_as xdpyinfo >/dev/null 2>&1 || fail "Xwayland does not answer on $display"
    extra=(QT_QPA_PLATFORM=xcb "${extra[@]}")
fi
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!name:-}" ] && extra+=("$name=${!name}")
done
# In the background, so that a timeout that ends this script ends the program too.
run_as env "${extra[@]}" "${envs[@]}" "$dir/program" "$@" &
program_pid=$!
wait "$program_pid"
status=$?
program_pid=
[ "$status" -ne 0 ] && tail -n 20 "$dir/sway.log" >&2
exit "$status"
