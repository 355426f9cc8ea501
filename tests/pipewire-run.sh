#!/usr/bin/env bash
# Runs one test program beside a PipeWire of its own: pipewire and WirePlumber, which links
# the streams, in a private runtime directory and on a private session bus, so that the test
# never touches the user's PipeWire; everything ends with this script.
# Usage: pipewire-run.sh program [args...]
set -u
. "$(dirname "$0")/own-pid-namespace.sh"
dir=$(mktemp -d)
leader=
cleanup() {
    if [ -n "$leader" ]; then
        kill -TERM -- "-$leader" 2>/dev/null
        for _ in $(seq 30); do kill -0 -- "-$leader" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$leader" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"

cat >"$dir/session.sh" <<'INNER'
# Inside the private bus: PipeWire, its session manager once PipeWire listens, then the test.
pipewire >>"$ZOOMLET_RUN_DIR/log" 2>&1 &
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
wireplumber >>"$ZOOMLET_RUN_DIR/log" 2>&1 &
"$@"
INNER

touch "$dir/log"
setsid env -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" ZOOMLET_RUN_DIR="$dir" \
    dbus-run-session -- bash "$dir/session.sh" "$@" &
leader=$!
wait "$leader"
status=$?
if [ "$status" != 0 ]; then
    echo "pipewire-run.sh: the test ended with status $status; PipeWire's log:" >&2
    tail -n 40 "$dir/log" >&2
fi
exit "$status"
