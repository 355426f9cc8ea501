#!/bin/sh
# The KDE Plasma 6 lane, as root on the host: Zoomlet's tst_kde inside KWin 6.3 with the real
# portal, its KDE backend and its own dialog, in the rig that README.md beside this describes.
# Makes the Debian 13 root the first time (about 3 minutes, then kept in $R), builds the
# helpers, the program and tst_kde in it, boots the VM, starts the session, runs the test as
# the session's user and stops everything that it started again.
#   [R=/srv/zoomlet-kde] [ZOOMLET_KDE_SESSIONS=3] [ZOOMLET_KDE_ENV='NAME=VALUE ...']
#   [ZOOMLET_KDE_CASES='PLATFORM:SCALE[:FUNCTION,...] ...'] tests/kde/run.sh [TEST FUNCTION...]
# ZOOMLET_KDE_ENV: more of the test's environment in the guest.
# ZOOMLET_KDE_CASES: the sessions that the test runs in, one after the other: Zoomlet as a
# native Wayland window (wayland) or through Xwayland (xcb: QT_QPA_PLATFORM unset, as Plasma
# starts it), every output at SCALE in KWin's default for X11 programs (they scale by
# themselves); FUNCTIONs, or those given on the command line, or all. By default the native
# window and Xwayland at 1, and the picks through Xwayland at 2 and at 1.5.
# Exit status: 0 when every case passed, else the last failing case's (or 2 when the rig did
# not come up).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
: "${R:=/srv/zoomlet-kde}" "${ZOOMLET_KDE_SESSIONS:=3}"
export R
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null || exit 2
start=$(date +%s)
stamp() { echo "kde lane: $1 after $(( $(date +%s) - start )) s"; }
[ -e "$R/opt/kde6/.chroot-done" ] || { "$HERE/kde6rig.sh" chroot >"/tmp/zoomlet-kde-chroot.log" 2>&1 \
    && mkdir -p "$R/opt/kde6" && touch "$R/opt/kde6/.chroot-done"; } \
    || { tail -20 /tmp/zoomlet-kde-chroot.log; exit 2; }
stamp "root ready"
"$HERE/kde6rig.sh" build || exit 2
"$HERE/kde6rig.sh" zoomlet "$SRC" >/dev/null || exit 2
cp "$R/opt/zoomlet/build/tests/tst_kde" "$R/opt/kde6/tst_kde"
stamp "built"
# The guest's logs (its /tmp goes with it) are kept in $R/var/kde6vm/out until the next run.
cleanup() {
    TIMEOUT=60 "$HERE/vm.sh" run 'mkdir -p /var/kde6vm/out && cp /tmp/kde6/out/*.log /var/kde6vm/out/' >/dev/null 2>&1
    "$HERE/vm.sh" run '/opt/kde6/kde6rig.sh stop' >/dev/null 2>&1
    "$HERE/vm.sh" stop
}
booted=$(SMP=${SMP:-6} MEM=${MEM:-4096} "$HERE/vm.sh" start) || { echo "$booted"; exit 2; }
trap cleanup EXIT
trap 'exit 130' INT TERM
: "${ZOOMLET_KDE_CASES:=wayland:1 xcb:1 xcb:2:picks,reopensWithoutDialog xcb:1.5:picks}"
result=0
for case in $ZOOMLET_KDE_CASES; do
    platform=${case%%:*}; rest=${case#*:}; scale=${rest%%:*}
    functions=$*; [ -z "$functions" ] && [ "$rest" != "$scale" ] && functions=$(echo "${rest#*:}" | tr , ' ')
    qpa=; [ "$platform" = wayland ] && qpa=QT_QPA_PLATFORM=wayland
    "$HERE/vm.sh" run '/opt/kde6/kde6rig.sh stop' >/dev/null 2>&1
    "$HERE/vm.sh" run "SCALE=$scale COMPOSE=O2 START_WAIT=90 /opt/kde6/kde6rig.sh start" | grep -q '^window Virtual-1' \
        || { echo "the KDE session did not come up"; exit 2; }
    stamp "session up: $platform, scale $scale"
    # The test runs in the guest in the background, looked at every 20 s; its output is shown
    # once it has ended.
    "$HERE/vm.sh" run "rm -f /tmp/kde6/out/tst_kde.rc; cd /tmp/kde6/out && \
        setsid sh -c '/opt/kde6/run-as-nobody.sh env ZOOMLET_KDE_SESSIONS=$ZOOMLET_KDE_SESSIONS ZOOMLET_KDE_SCALE=$scale $qpa ${ZOOMLET_KDE_ENV:-} \
        QTEST_FUNCTION_TIMEOUT=$((ZOOMLET_KDE_SESSIONS * 600000)) \
        /opt/kde6/tst_kde $functions > /tmp/kde6/out/tst_kde.log 2>&1; echo \$? > /tmp/kde6/out/tst_kde.rc' \
        </dev/null >/dev/null 2>&1 &" >/dev/null
    status=
    while [ -z "$status" ]; do
        sleep 20
        # A guest that is slow to answer is asked again: only the file's number is a status.
        status=$(TIMEOUT=20 "$HERE/vm.sh" run 'cat /tmp/kde6/out/tst_kde.rc 2>/dev/null') || status=
        case "$status" in '' | *[!0-9]*) status= ;; esac
        [ $(( $(date +%s) - start )) -gt ${LANE_TIMEOUT:-7200} ] && { status=124; echo "kde lane: timed out"; }
    done
    TIMEOUT=60 "$HERE/vm.sh" run "cat /tmp/kde6/out/tst_kde.log; mkdir -p /var/kde6vm/out/$platform-$scale && cp /tmp/kde6/out/*.log /var/kde6vm/out/$platform-$scale/"
    stamp "test done ($platform, scale $scale), status $status"
    [ "$status" = 0 ] || result=$status
    [ "$status" = 124 ] && break
done
exit "$result"
