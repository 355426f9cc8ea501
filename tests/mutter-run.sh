#!/usr/bin/env bash
# Runs one test program inside a headless GNOME session of its own: mutter with two virtual
# monitors side by side (1280x720 at the origin, 1024x768 at x = 1280) and Xwayland, PipeWire
# and WirePlumber, the real xdg-desktop-portal frontend, and a test backend of ours in place
# of the desktop's ScreenCast dialog. All of it runs as the unprivileged user nobody (the
# compositor refuses root), with a private runtime directory and session bus, and the whole
# process group ends with this script.
# Usage: mutter-run.sh [--monitor WxH]... [--platform NAME] program [args...]
#   --monitor  the session's monitors, left to right (default: 1280x720, then 1024x768)
#   --platform Qt's platform for the program (default: xcb); wayland: a native window
# The program runs on Xwayland (DISPLAY) with WAYLAND_DISPLAY set, as the program runs on
# GNOME; it finds the test portal's control in ZOOMLET_TEST_PORTAL (a bus name) and can
# restart PipeWire with the command in ZOOMLET_START_PIPEWIRE.
set -u
. "$(dirname "$0")/own-pid-namespace.sh"
here=$(cd "$(dirname "$0")" && pwd)
monitors=()
platform=xcb
while [ $# -gt 0 ]; do
    case "$1" in
    --monitor) monitors+=(--virtual-monitor "$2"); shift 2 ;;
    --platform) platform=$2; shift 2 ;;
    *) break ;;
    esac
done
[ ${#monitors[@]} -eq 0 ] && monitors=(--virtual-monitor 1280x720 --virtual-monitor 1024x768)
. "$(dirname "$0")/session-user.sh"
dir=$(mktemp -d)
chmod 755 "$dir"
leader=
cleanup() {
    # What the test started again outside the process group, when it runs without a PID
    # namespace of its own.
    local pid
    for pid in $(cat "$dir/pipewire.pid" "$dir/wireplumber.pid" 2>/dev/null); do
        kill -TERM "$pid" 2>/dev/null
    done
    if [ -n "$leader" ]; then
        kill -TERM -- "-$leader" 2>/dev/null
        for _ in $(seq 30); do kill -0 -- "-$leader" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$leader" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The build tree may not be readable by nobody: everything that it runs is copied here.
mkdir -p "$dir/bin" "$dir/portals" "$dir/no-portals" "$dir/home" "$dir/runtime"
cp "$1" "$dir/bin/"
program="$dir/bin/$(basename "$1")"
shift
cp "$here/portal/zoomlet-test-portal.py" "$dir/bin/"
cp "$here/portal/zoomlettest.portal" "$dir/portals/"
[ -f "$here/lsan.supp" ] && cp "$here/lsan.supp" "$dir/bin/"
chmod -R a+rX "$dir/bin" "$dir/portals" "$dir/no-portals"
chown "$user:$group" "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
touch "$dir/log" && chown "$user:$group" "$dir/log"

# Sanitizer settings come along, their suppressions from the copy.
sanitizer_env=()
[ -n "${ASAN_OPTIONS:-}" ] && sanitizer_env+=("ASAN_OPTIONS=$ASAN_OPTIONS")
[ -n "${UBSAN_OPTIONS:-}" ] && sanitizer_env+=("UBSAN_OPTIONS=$UBSAN_OPTIONS")
[ -n "${LSAN_OPTIONS:-}" ] && sanitizer_env+=("LSAN_OPTIONS=$(echo "$LSAN_OPTIONS" \
    | sed "s#\(^\|:\)suppressions=[^:]*#\1suppressions=$dir/bin/lsan.supp#")")

cat >"$dir/start-pipewire.sh" <<'INNER'
# PipeWire and its session manager, in the session's runtime directory; the tests run this
# again after they have ended PipeWire (its process id is in pipewire.pid).
pipewire >>"$ZOOMLET_RUN_DIR/log" 2>&1 &
echo $! >"$ZOOMLET_RUN_DIR/pipewire.pid"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
wireplumber >>"$ZOOMLET_RUN_DIR/log" 2>&1 &
echo $! >"$ZOOMLET_RUN_DIR/wireplumber.pid"
INNER

cat >"$dir/session.sh" <<'INNER'
# Inside the private bus, as nobody: PipeWire first, then mutter, which starts the rest.
cd "$HOME"
bash "$ZOOMLET_RUN_DIR/start-pipewire.sh"
export ZOOMLET_START_PIPEWIRE="$ZOOMLET_RUN_DIR/start-pipewire.sh"
exec mutter --headless --wayland $ZOOMLET_MONITORS \
    -- bash "$ZOOMLET_RUN_DIR/inside.sh" "$@" >>"$ZOOMLET_RUN_DIR/log" 2>&1
INNER

cat >"$dir/inside.sh" <<'INNER'
# Started by mutter inside its session: the portal backend, the portal, then the test.
log="$ZOOMLET_RUN_DIR/log"
/usr/bin/python3 "$ZOOMLET_RUN_DIR/bin/zoomlet-test-portal.py" >>"$log" 2>&1 &
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.impl.portal.desktop.zoomlettest \
        2>/dev/null | grep -q true && break
    sleep 0.05
done
XDG_DESKTOP_PORTAL_DIR="$ZOOMLET_RUN_DIR/portals" /usr/libexec/xdg-desktop-portal -r -v >>"$log" 2>&1 &
echo $! >"$ZOOMLET_RUN_DIR/portal.pid"
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop \
        2>/dev/null | grep -q true && break
    sleep 0.05
done
"$@" >"$ZOOMLET_RUN_DIR/out" 2>&1
echo $? >"$ZOOMLET_RUN_DIR/status"
# mutter ends with its command; this makes sure of it.
kill -TERM "$PPID" 2>/dev/null
INNER
chmod a+r "$dir/session.sh" "$dir/inside.sh" "$dir/start-pipewire.sh"
pids=("$dir/pipewire.pid" "$dir/wireplumber.pid" "$dir/portal.pid")
touch "$dir/status" "$dir/out" "${pids[@]}"
chown "$user:$group" "$dir/status" "$dir/out" "${pids[@]}"

# A portal that the bus starts (after a test has ended the one started below) finds no
# backend, whatever the machine has installed: GNOME's own would answer with its dialog.
setsid "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" USER="$user" LANG=C.UTF-8 \
    XDG_DESKTOP_PORTAL_DIR="$dir/no-portals" \
    XDG_RUNTIME_DIR="$dir/runtime" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland \
    ZOOMLET_RUN_DIR="$dir" ZOOMLET_MONITORS="${monitors[*]}" ZOOMLET_TEST_PORTAL=org.freedesktop.impl.portal.desktop.zoomlettest \
    QT_QPA_PLATFORM="$platform" "${sanitizer_env[@]}" ${ZOOMLET_TEST_RUN:+ZOOMLET_TEST_RUN=$ZOOMLET_TEST_RUN} \
    dbus-run-session -- bash "$dir/session.sh" "$program" "$@" &
leader=$!
wait "$leader"
cat "$dir/out"
status=$(cat "$dir/status" 2>/dev/null)
if [ -z "$status" ] || [ "$status" != 0 ]; then
    echo "mutter-run.sh: the test ended with status ${status:-none}; the session's log:" >&2
    tail -n 80 "$dir/log" >&2
fi
exit "${status:-1}"
