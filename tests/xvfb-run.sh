#!/usr/bin/env bash
# Runs one test program on an X server of its own: a fresh Xvfb on a free display, so that
# tests never touch the user's display, each other's screen or each other's pointer.
# Usage: xvfb-run.sh [--screen WxHxD] [--server-option ARG]... [--tcp] [--before COMMAND]...
#                    [--env NAME=VALUE]... [--wm NAME] [--compositor NAME] program [args...]
#   --server-option  passed on to Xvfb, e.g. "-extension MIT-SHM" as two options
#   --tcp     the program reaches the server over TCP on the loopback, as a remote display
#   --before  a shell command run on the new server before the program (xrandr, xrdb, ...)
#   --env     set for the program, after the desktop's own settings are cleared
#   --wm      a window manager started on the new server, after the --before commands:
#             openbox, i3 (its default config), metacity, mutter (GNOME's, on X11), kwin_x11
#             (KDE's), marco (MATE's), muffin (Cinnamon's) or bspwm; the program starts once
#             it has taken over, and finds its name in ZOOMLET_WM
#   --compositor  a compositing manager started after the window manager: picom; the program
#             finds its name in ZOOMLET_COMPOSITOR, and waits itself for it to take over
# The program finds the server's process id in ZOOMLET_XSERVER_PID.
set -u
. "$(dirname "$0")/own-pid-namespace.sh"
screen=1024x768x24
server_options=()
listen=(-nolisten tcp)
tcp=0
before=()
envs=()
wm=
compositor=
while [ $# -gt 0 ]; do
    case "$1" in
    --screen) screen=$2; shift 2 ;;
    --server-option) server_options+=("$2"); shift 2 ;;
    --tcp) tcp=1; listen=(-listen tcp); shift ;;
    --before) before+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --wm) wm=$2; shift 2 ;;
    --compositor) compositor=$2; shift 2 ;;
    *) break ;;
    esac
done
dir=$(mktemp -d)
# -noreset: the root window keeps its background and RandR monitors when clients leave.
Xvfb -displayfd 3 -screen 0 "$screen" -noreset "${listen[@]}" "${server_options[@]}" \
    3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
wm_pid=
program_pid=
compositor_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill -TERM "$program_pid" 2>/dev/null
        wait "$program_pid" 2>/dev/null
    fi
    if [ -n "$compositor_pid" ]; then
        kill "$compositor_pid" 2>/dev/null
        wait "$compositor_pid" 2>/dev/null
    fi
    # The window manager runs in a process group of its own. i3's bar leaves it (a session of
    # its own, under init), and ends when the server does.
    if [ -n "$wm_pid" ]; then
        kill -- "-$wm_pid" 2>/dev/null
        wait "$wm_pid" 2>/dev/null
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$dir/display" ]; then
    echo "xvfb-run.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
[ "$tcp" -eq 1 ] && DISPLAY="127.0.0.1$DISPLAY"
export ZOOMLET_XSERVER_PID=$xvfb
# Qt's own widgets and dialogs, unscaled, on xcb, whatever desktop the tests run from and
# whatever platform themes are installed: Qt picks a desktop's theme (GTK's, with its own
# file dialog) from any of these variables, the older ones too.
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID \
    KDE_FULL_SESSION WAYLAND_DISPLAY \
    QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING \
    QT_STYLE_OVERRIDE XAUTHORITY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
for command in "${before[@]}"; do
    bash -c "$command" || { echo "xvfb-run.sh: failed: $command" >&2; exit 1; }
done

# A window manager has taken over once the root window names a check window that names
# itself (_NET_SUPPORTING_WM_CHECK).
wm_check_window() {
    xprop "$@" _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'
}
wm_ready() {
    local check
    check=$(wm_check_window -root)
    [ -n "$check" ] && [ "$(wm_check_window -id "$check")" = "$check" ]
}
if [ -n "$wm" ]; then
    case "$wm" in
    openbox) wm_command=(openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml) ;;
    i3)
        # The default config, without the programs that it starts: the wizard that would ask
        # for a config of one's own, the desktop's autostart entries (which write to $HOME),
        # the screen locker and the network applet.
        grep -v '^exec' /etc/i3/config >"$dir/i3.config"
        wm_command=(i3 -c "$dir/i3.config") ;;
    # Without its compositor, which would paint the desktop black over the root window's
    # background, where the tests put their pattern.
    metacity) wm_command=(metacity --replace --sm-disable --no-composite) ;;
    # The desktops' own window managers, each a compositing manager as these desktops run
    # it, on a session bus of their own.
    mutter) wm_command=(dbus-run-session -- mutter --x11 --replace --sm-disable) ;;
    kwin_x11) wm_command=(dbus-run-session -- kwin_x11 --replace) ;;
    marco) wm_command=(dbus-run-session -- marco --replace --sm-disable --composite) ;;
    muffin) wm_command=(dbus-run-session -- muffin --x11 --replace --sm-disable) ;;
    # A tiling one that draws its border as the X border of the window itself, with three
    # desktops and no key daemon.
    bspwm)
        printf '#!/bin/sh\nbspc monitor -d 1 2 3\n' >"$dir/bspwmrc"
        chmod +x "$dir/bspwmrc"
        wm_command=(bspwm -c "$dir/bspwmrc") ;;
    *) echo "xvfb-run.sh: unknown window manager: $wm" >&2; exit 1 ;;
    esac
    if ! command -v "$wm" >/dev/null; then
        echo "xvfb-run.sh: $wm is not installed" >&2
        exit 1
    fi
    # Settings of its own in memory, and its files in this run's folder, so that no session's
    # settings, bus or home are touched.
    mkdir -p "$dir/home/config"
    # KWin starts with one desktop, the others with more: three, in a row.
    if [ "$wm" = kwin_x11 ]; then
        printf '[Desktops]\nNumber=3\nRows=1\n' >"$dir/home/config/kwinrc"
    fi
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" XDG_CACHE_HOME="$dir/home/cache" \
        XDG_DATA_HOME="$dir/home/data" GSETTINGS_BACKEND=memory \
        setsid "${wm_command[@]}" >"$dir/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 400); do
        wm_ready && break
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.05
    done
    if ! wm_ready; then
        echo "xvfb-run.sh: $wm did not take over the display:" >&2
        cat "$dir/wm.log" >&2
        exit 1
    fi
    export ZOOMLET_WM=$wm
fi
if [ -n "$compositor" ]; then
    case "$compositor" in
    # Its defaults, without shadows or fading, drawn with Render: what is on the screen is
    # then the windows' own pixels, composited.
    picom) compositor_command=(picom --config /dev/null --backend xrender) ;;
    *) echo "xvfb-run.sh: unknown compositing manager: $compositor" >&2; exit 1 ;;
    esac
    "${compositor_command[@]}" >"$dir/compositor.log" 2>&1 &
    compositor_pid=$!
    export ZOOMLET_COMPOSITOR=$compositor
fi
for assignment in "${envs[@]}"; do
    export "${assignment?}"
done
# In the background, so that a signal to this script is handled at once.
"$@" &
program_pid=$!
wait "$program_pid"
status=$?
program_pid=
exit "$status"
