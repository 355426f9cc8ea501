#!/usr/bin/env bash
# Runs one test program inside a GNOME Shell session of its own, as a person runs GNOME:
# gnome-shell, headless, with two virtual monitors side by side (1280x720 at the origin,
# 1024x768 at x = 1280) and Xwayland, PipeWire and WirePlumber, the real xdg-desktop-portal
# with GNOME's own backend and its "Screen Share" dialog, and the accessibility bus through
# which the test answers that dialog. gnome-shell wants a system bus (an empty one of its own
# here), GSettings (a private dconf database: no screen lock, no blanking, no animations) and
# the accessibility bus up before it starts. All of it runs as the unprivileged user nobody,
# with a private runtime directory and session bus, and the whole process group ends with
# this script.
# Usage: gnomeshell-run.sh program [args...]
# The program runs on Xwayland (DISPLAY, XAUTHORITY) with WAYLAND_DISPLAY set; it finds the
# dialog's helper in ZOOMLET_SHARE_DIALOG.
set -u
. "$(dirname "$0")/own-pid-namespace.sh"
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/session-user.sh"
dir=$(mktemp -d)
chmod 755 "$dir"
leader=
told=
cleanup() {
    # Stopped before the test ended (CTest's timeout): what it printed so far, and the log.
    if [ -n "$leader" ] && [ -z "$told" ]; then
        cat "$dir/out"
        echo "gnomeshell-run.sh: stopped before the test ended; the session's log:" >&2
        tail -n 80 "$dir/log" >&2
    fi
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
mkdir -p "$dir/bin" "$dir/home" "$dir/runtime"
cp "$1" "$dir/bin/"
program="$dir/bin/$(basename "$1")"
shift
cp "$here/portal/gnome-share-dialog.py" "$dir/bin/"
[ -f "$here/lsan.supp" ] && cp "$here/lsan.supp" "$dir/bin/"
chmod -R a+rX "$dir/bin"
chown "$user:$group" "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
touch "$dir/log" "$dir/status" "$dir/out" && chown "$user:$group" "$dir/log" "$dir/status" "$dir/out"

sanitizer_env=()
[ -n "${ASAN_OPTIONS:-}" ] && sanitizer_env+=("ASAN_OPTIONS=$ASAN_OPTIONS")
[ -n "${UBSAN_OPTIONS:-}" ] && sanitizer_env+=("UBSAN_OPTIONS=$UBSAN_OPTIONS")
[ -n "${LSAN_OPTIONS:-}" ] && sanitizer_env+=("LSAN_OPTIONS=$(echo "$LSAN_OPTIONS" \
    | sed "s#\(^\|:\)suppressions=[^:]*#\1suppressions=$dir/bin/lsan.supp#")")

# A system bus with nothing on it: gnome-shell asks it for logind, accounts and the like,
# and goes on without them.
cat >"$dir/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/runtime/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# What a person who wants no interruptions sets: the screen never blanks nor locks, nothing
# animates (windows and dialogs are where they go at once), no welcome tour.
cat >"$dir/settings.ini" <<'INI'
[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false

[org/gnome/desktop/lockdown]
disable-lock-screen=true

[org/gnome/desktop/interface]
enable-animations=false
toolkit-accessibility=true

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/shell]
welcome-dialog-last-shown-version='999'
INI

cat >"$dir/session.sh" <<'INNER'
# Inside the private session bus, as nobody.
cd "$HOME"
run=$ZOOMLET_RUN_DIR
log=$run/log
has_name() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
dbus-daemon --config-file="$run/system.conf" --nofork >>"$log" 2>&1 &
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/system_bus_socket" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus_socket"

dconf load / <"$run/settings.ini" >>"$log" 2>&1

# The accessibility bus, on, before the shell: the shell and every application take its
# state at start.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >>"$log" 2>&1
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >>"$log" 2>&1

pipewire >>"$log" 2>&1 &
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
wireplumber >>"$log" 2>&1 &

# What the bus starts for the shell before it is up finds this system bus and the shell's
# display: GNOME 48's frames for X windows ask the portal for their settings at once, which
# brings up the portal and GNOME's backend with the bus's environment as it is then.
dbus-update-activation-environment DBUS_SYSTEM_BUS_ADDRESS WAYLAND_DISPLAY=wayland-0 >>"$log" 2>&1
gnome-shell --headless --wayland --virtual-monitor 1280x720 --virtual-monitor 1024x768 \
    >>"$log" 2>&1 &
shell=$!
for _ in $(seq 300); do has_name org.gnome.Shell && break; sleep 0.1; done
# gnome-shell runs no command of ours: its X display and authority are on Xwayland's
# command line.
# Read until both are there: a process found just as it starts may not show its own command
# line yet.
xwayland_display() {
    local xwayland args i
    xwayland=$(pgrep -P "$shell" -x Xwayland | head -n 1)
    [ -n "$xwayland" ] && mapfile -d '' args <"/proc/$xwayland/cmdline" 2>/dev/null || return 1
    for ((i = 0; i < ${#args[@]}; ++i)); do
        case "${args[i]}" in
        :[0-9]*) DISPLAY=${args[i]} ;;
        -auth) XAUTHORITY=${args[i + 1]:-} ;;
        esac
    done
    [ -n "${DISPLAY:-}" ] && [ -n "${XAUTHORITY:-}" ]
}
for _ in $(seq 300); do
    unset DISPLAY XAUTHORITY
    xwayland_display && break
    sleep 0.1
done
[ -n "${DISPLAY:-}" ] && [ -n "${XAUTHORITY:-}" ] \
    || { echo "gnomeshell-run.sh: no Xwayland, or none with a display" >>"$log"; exit 1; }
export DISPLAY XAUTHORITY
export WAYLAND_DISPLAY=wayland-0
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
dbus-update-activation-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY >>"$log" 2>&1

# The shell opens its overview once it has started; a person closes it to reach the
# desktop.
shell_call() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties."$@" 2>>"$log"
}
for _ in $(seq 300); do grep -q "GNOME Shell started" "$log" && break; sleep 0.1; done
for _ in $(seq 50); do
    shell_call Get org.gnome.Shell OverviewActive | grep -q true && break
    sleep 0.1
done
for _ in $(seq 50); do
    shell_call Set org.gnome.Shell OverviewActive '<false>' >/dev/null
    sleep 0.2
    shell_call Get org.gnome.Shell OverviewActive | grep -q false && break
done

# GNOME's backend and the portal, unless the shell has brought them up already (GNOME 48):
# a portal put in place of the first takes its backend with it, and the one that the bus
# starts again is still coming up when the test first asks it.
if ! has_name org.freedesktop.impl.portal.desktop.gnome; then
    /usr/libexec/xdg-desktop-portal-gnome >>"$log" 2>&1 &
    for _ in $(seq 100); do has_name org.freedesktop.impl.portal.desktop.gnome && break; sleep 0.05; done
fi
if ! has_name org.freedesktop.portal.Desktop; then
    /usr/libexec/xdg-desktop-portal -r >>"$log" 2>&1 &
    for _ in $(seq 100); do has_name org.freedesktop.portal.Desktop && break; sleep 0.05; done
fi

export ZOOMLET_SHARE_DIALOG="$run/bin/gnome-share-dialog.py"
"$@" >"$run/out" 2>&1
echo $? >"$run/status"
INNER
chmod a+r "$dir/session.sh" "$dir/system.conf" "$dir/settings.ini"

echo "gnomeshell-run.sh: $(gnome-shell --version 2>/dev/null), xdg-desktop-portal-gnome" \
    "$(dpkg-query -W -f='${Version}' xdg-desktop-portal-gnome 2>/dev/null)"
setsid "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" USER="$user" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$dir/runtime" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland \
    XDG_SESSION_DESKTOP=gnome ZOOMLET_RUN_DIR="$dir" QT_QPA_PLATFORM=xcb "${sanitizer_env[@]}" \
    ${ZOOMLET_TEST_RUN:+ZOOMLET_TEST_RUN=$ZOOMLET_TEST_RUN} \
    dbus-run-session -- bash "$dir/session.sh" "$program" "$@" &
leader=$!
wait "$leader"
cat "$dir/out"
told=1
status=$(cat "$dir/status" 2>/dev/null)
if [ -z "$status" ] || [ "$status" != 0 ]; then
    echo "gnomeshell-run.sh: the test ended with status ${status:-none}; the session's log:" >&2
    tail -n 80 "$dir/log" >&2
fi
exit "${status:-1}"
