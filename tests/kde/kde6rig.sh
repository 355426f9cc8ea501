#!/bin/sh
# As root on the host: the KDE Plasma 6 rig in the trixie chroot $R (see README.md beside this).
#   kde6rig.sh chroot    makes $R from nothing: debootstrap trixie (Debian's default mirror), then
#                        every package the rig needs (PKGS below) and the VM's initramfs with 9p
#   kde6rig.sh zoomlet SRC  copies the Zoomlet source tree SRC into $R/opt/zoomlet and builds
#                        the program and its KDE test (tst_kde) there, -j${JOBS:-6}
#   kde6rig.sh mount     mounts proc, sys, dev, dev/pts, dev/shm and a tmpfs /tmp in $R
#   kde6rig.sh build     copies this folder's sources into $R/opt/kde6 and builds the helpers there
#   kde6rig.sh start     starts the session (kde6session.sh as nobody) and the pattern on every output
#                        ([COMPOSE=Q|O2] [XWAYLAND=0] [SCALE=S]: see kde6session.sh; [START_WAIT=S] seconds
#                        to wait for KWin, then for the pattern: 20 and 10 unless given)
#   kde6rig.sh stop      ends the pattern and the session (by their PIDs)
#   kde6rig.sh umount    unmounts what 'mount' mounted
# The session lives in $R$W (W=/tmp/kde6 inside the chroot); logs in $R$W/out.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
: "${R:=/srv/trixie-kde}" "${W:=/tmp/kde6}"
export R W
N="$HERE/run-as-nobody.sh"
# The session: KWin 6 (virtual backend built in), Xwayland, the portal and its KDE backend,
# plasma-workspace (its XDG menu lets KWin find the desktop files that grant restricted
# interfaces), PipeWire, WirePlumber, the accessibility bus and its Python bindings, D-Bus
# for Python, GStreamer's pipewiresrc for Python, Mesa (llvmpipe, EGL, GBM), Qt 6's Wayland
# platform plugin, fake-input's XML; the VM: QEMU, Debian's kernel, initramfs-tools, udev;
# a font for text. Zoomlet's build packages come from its scripts/deps.sh (build_packages).
PKGS="kwin-wayland xwayland xdg-desktop-portal xdg-desktop-portal-kde plasma-workspace
 pipewire pipewire-bin libspa-0.2-modules wireplumber dbus-daemon dbus-bin
 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi python3-dbus gir1.2-glib-2.0
 gstreamer1.0-pipewire gstreamer1.0-plugins-base gir1.2-gstreamer-1.0
 libgl1-mesa-dri libegl-mesa0 libgbm1 libegl1 libgl1 qt6-wayland plasma-wayland-protocols
 qemu-system-x86 linux-image-amd64 initramfs-tools kmod udev procps util-linux
 fonts-dejavu-core"
# On the host only (the tree is not in the guest): what the source tree SRC needs to build.
build_packages() {
    bash -c '. "$1/scripts/deps.sh" && echo "${build_packages[*]}"' sh "$1"
}
# Installs into $R whichever of Zoomlet's build packages it lacks: a root made for an older
# tree is brought up to date.
install_build_packages() {
    missing=$(chroot "$R" sh -c 'for p; do dpkg-query -W -f="\${Status}\n" "$p" 2>/dev/null \
        | grep -q "install ok installed" || echo "$p"; done' sh $(build_packages "$1"))
    [ -z "$missing" ] && return 0
    echo "installing into $R: $(echo $missing)"
    chroot "$R" sh -ec "export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null
        apt-get install -y -q --no-install-recommends $(echo $missing) >/dev/null"
}
case "${1:-}" in
chroot)
    [ -e "$R/etc/debian_version" ] || debootstrap --variant=minbase trixie "$R" || exit 1
    # no service starts inside the chroot while packages install
    printf '#!/bin/sh\nexit 101\n' > "$R/usr/sbin/policy-rc.d"; chmod 755 "$R/usr/sbin/policy-rc.d"
    # the VM mounts its root over 9p from the initramfs (see vm.sh): list the modules first,
    # so that the initramfs that linux-image-amd64 builds has them
    mkdir -p "$R/etc/initramfs-tools"
    for m in 9p 9pnet 9pnet_virtio netfs virtio_pci virtio_gpu; do
        grep -qx "$m" "$R/etc/initramfs-tools/modules" 2>/dev/null || echo "$m" >> "$R/etc/initramfs-tools/modules"
    done
    mountpoint -q "$R/proc" || mount -t proc proc "$R/proc"
    chroot "$R" sh -ec "export DEBIAN_FRONTEND=noninteractive; apt-get update -q
        apt-get install -y -q --no-install-recommends $(echo $PKGS) $(build_packages "$HERE/../..")
        update-initramfs -u -k all"
    rc=$?
    umount "$R/proc"
    [ $rc = 0 ] || exit $rc
    chroot "$R" dpkg-query -W -f='${Package} ${Version}\n' kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde \
        pipewire wireplumber libgl1-mesa-dri qemu-system-x86 linux-image-amd64 qt6-base-dev
    ;;
zoomlet)
    [ -d "${2:-}" ] || { echo "usage: kde6rig.sh zoomlet SRC"; exit 2; }
    rm -rf "$R/opt/zoomlet"; mkdir -p "$R/opt/zoomlet"
    (cd "$2" && tar --exclude=./build --exclude=./.git -cf - .) | tar -C "$R/opt/zoomlet" -xf -
    mountpoint -q "$R/proc" || { mount -t proc proc "$R/proc"; U=1; }
    install_build_packages "$2" || { [ "${U:-}" = 1 ] && umount "$R/proc"; exit 1; }
    chroot "$R" sh -ec "cd /opt/zoomlet; cmake -S . -B build -DBUILD_TESTING=ON >build.log 2>&1 || { tail -30 build.log; exit 1; }
        cmake --build build --target zoomlet tst_kde -j${JOBS:-6} >>build.log 2>&1 || { tail -30 build.log; exit 1; }
        ls -la build/src/zoomlet build/tests/tst_kde"
    rc=$?
    [ "${U:-}" = 1 ] && umount "$R/proc"
    exit $rc
    ;;
mount)
    mountpoint -q "$R/proc" || mount -t proc proc "$R/proc"
    mountpoint -q "$R/sys" || mount -t sysfs sysfs "$R/sys"
    mountpoint -q "$R/dev" || mount --bind /dev "$R/dev"
    mountpoint -q "$R/dev/pts" || mount -t devpts -o newinstance,ptmxmode=0666 devpts "$R/dev/pts"
    mountpoint -q "$R/dev/shm" || mount -t tmpfs -o size=1g shm "$R/dev/shm"
    mountpoint -q "$R/tmp" || mount -t tmpfs -o size=3g tmp "$R/tmp"
    # KWin's Xwayland needs the X11 socket directory
    mkdir -p "$R/tmp/.X11-unix" "$R/tmp/.ICE-unix"; chmod 1777 "$R/tmp/.X11-unix" "$R/tmp/.ICE-unix"
    ;;
umount)
    for m in tmp dev/shm dev/pts dev sys proc; do mountpoint -q "$R/$m" && umount "$R/$m"; done
    ;;
build)
    mkdir -p "$R/opt/kde6/src"
    cp "$HERE"/*.sh "$HERE"/*.py "$HERE"/kfake.c "$R/opt/kde6/" 2>/dev/null
    cp "$HERE/zlpattern.cpp" "$HERE/kdecast.c" "$R/opt/kde6/src/"
    cp -r "$HERE/proto" "$R/opt/kde6/src/"
    # the packaged binary carries cap_sys_nice=ep: a plain copy has no file capability
    cp "$R/usr/bin/kwin_wayland" "$R/opt/kde6/kwin_wayland"; chmod 755 "$R/opt/kde6/kwin_wayland"
    chroot "$R" sh -ec '
        cd /opt/kde6/src
        cc -O2 -o /opt/kde6/kdecast kdecast.c proto/zkde-screencast.c -Iproto -lwayland-client
        g++ -O2 -fPIC -std=c++17 -o /opt/kde6/zlpattern zlpattern.cpp $(pkg-config --cflags --libs Qt6Gui)
        X=/usr/share/plasma-wayland-protocols/fake-input.xml
        wayland-scanner client-header $X fake-input-client.h && wayland-scanner private-code $X fake-input.c
        cc -O2 -I. -o /opt/kde6/kfake /opt/kde6/kfake.c fake-input.c -lwayland-client'
    ;;
start)
    rm -rf "$R$W"; mkdir -p "$R$W/run" "$R$W/home" "$R$W/out" "$R$W/share/applications"; chmod 700 "$R$W/run"
    # restricted KWin interfaces for the rig's own clients (KWin matches Exec= to the client's path)
    for c in kdecast kfake; do
        printf '[Desktop Entry]\nType=Application\nName=%s\nExec=/opt/kde6/%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n' \
            "$c" "$c" > "$R$W/share/applications/zl$c.desktop"
    done
    mkfifo "$R$W/out/pat.ctl"
    chown -R 65534:65534 "$R$W"; chmod 755 "$R$W"
    "$N" env W="$W" KWIN=/opt/kde6/kwin_wayland ${COMPOSE:+COMPOSE=$COMPOSE} ${XWAYLAND:+XWAYLAND=$XWAYLAND} \
        ${SCALE:+SCALE=$SCALE} setsid /opt/kde6/kde6session.sh \
        </dev/null >"$R$W/out/session.log" 2>&1 &
    SPID=$!  # the session script itself: each wrapper execs in place
    for i in $(seq $((${START_WAIT:-20} * 5))); do [ -s "$R$W/out/session.env" ] && break; sleep 0.2; done
    [ -s "$R$W/out/session.env" ] || { echo "KWin did not start:"; tail -20 "$R$W/out/kwin.log"; exit 2; }
    echo "$SPID" > "$R$W/out/session.pid"
    # the pattern: one X11 window per output through Xwayland, kept below all others
    # (XWAYLAND=0: no X server, so the pattern is a Wayland client), in X pixels, which are
    # the outputs' own at any SCALE
    P=xcb; [ "${XWAYLAND:-1}" = 0 ] && P=wayland
    "$N" env QT_QPA_PLATFORM=$P QT_ENABLE_HIGHDPI_SCALING=0 ZLPAT_BELOW=1 ZLPAT_SCRAMBLE=1 ZLPAT_CTL="$W/out/pat.ctl" \
        ZLPAT_LOG="$W/out/pattern.log" setsid /opt/kde6/zlpattern </dev/null >"$R$W/out/pattern.out" 2>&1 &
    echo $! > "$R$W/out/pattern.pid"
    for i in $(seq $((${START_WAIT:-10} * 5))); do [ "$(cat "$R$W/out/pattern.log" 2>/dev/null | grep -c "^window")" -ge 2 ] && break; sleep 0.2; done
    grep -E 'compositing has been successfully' "$R$W/out/kwin.log"
    grep -E '^(WAYLAND_DISPLAY|DISPLAY)=' "$R$W/out/session.env"
    grep '^window' "$R$W/out/pattern.log"
    ;;
stop)
    [ -s "$R$W/out/pattern.pid" ] && kill "$(cat "$R$W/out/pattern.pid")" 2>/dev/null
    [ -s "$R$W/out/session.pid" ] && kill "$(cat "$R$W/out/session.pid")" 2>/dev/null
    sleep 2
    ps -u 65534 -o pid=,args= | grep -F -e "$W" -e /opt/kde6 | grep -v grep && echo "LEFT RUNNING (above)"
    ;;
*)
    sed -n '2,9p' "$0"; exit 2
    ;;
esac
