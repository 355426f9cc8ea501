# Sourced by the other scripts: installs the Debian packages that are missing.
# As root through apt-get, otherwise through sudo; without either it prints the line to run.

# Building the program.
build_packages=(cmake g++ make pkg-config qt6-base-dev libxcb1-dev libxcb-shm0-dev libxcb-render0-dev
    libxcb-damage0-dev libxcb-xfixes0-dev libbenchmark-dev librsvg2-bin libpipewire-0.3-dev
    libwayland-dev libwayland-bin wayland-protocols)
# Running the tests: an X server of their own, real input, RandR and X resources, a font;
# window managers to run under (stacking, tiling, one that clamps sizes to the screen) and a
# compositing manager; a session bus with AT-SPI and its Python bindings, as a screen reader
# reads the window; the checkers of the data files; building the Debian package, looking
# into it and checking it as Debian does (lintian); headless sway with Xwayland, its
# backgrounds and an independent screen read-back
# (grim); headless GNOME with its screen cast: mutter and Xwayland, PipeWire and WirePlumber,
# the portal frontend and a session bus, and Python's D-Bus for the test portal backend;
# gsettings and gdbus, which set a monitor to a fractional scale there; GNOME Shell as it
# ships, with GNOME's own portal backend and its dialog, GSettings in dconf, and pgrep, which
# finds its Xwayland; Qt's Wayland platform, for the native window on sway, on sway without
# Xwayland and on mutter. Qt's GUI library
# recommends its GTK theme and its platform plugins, so a desktop machine has them (packages
# are installed here without what they recommend): the tests save through GTK's own file
# dialog, which Qt shows on GNOME with that theme, as well as through Qt's.
test_packages=(xvfb xdotool x11-xserver-utils fonts-dejavu-core openbox i3-wm metacity picom
    kwin-x11 marco mate-settings-daemon-common muffin cinnamon-settings-daemon bspwm
    dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
    desktop-file-utils appstream man-db groff-base dpkg-dev file lintian x11-utils
    hicolor-icon-theme
    python3 sway swaybg grim mutter xwayland pipewire pipewire-bin libspa-0.2-modules wireplumber
    xdg-desktop-portal dbus-bin python3-dbus gir1.2-glib-2.0 util-linux libglib2.0-bin
    qt6-gtk-platformtheme qt6-qpa-plugins qt6-wayland
    gnome-shell xdg-desktop-portal-gnome dconf-cli dconf-gsettings-backend procps)
# The fuzz targets of the decoders (scripts/fuzz.sh): clang with libFuzzer and the sanitizers'
# run-time libraries.
fuzz_packages=(clang-14 libclang-rt-14-dev)
# The second lane (scripts/test-debian13.sh): making its Debian 13 chroot.
debian13_packages=(debootstrap)
# The portal's fuzz targets: libdbus, which checks the Start reply's bytes as the bus does.
fuzz_packages+=(libdbus-1-dev)

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    local install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null \
            && DEBIAN_FRONTEND=noninteractive "${install[@]}" >/dev/null
    elif command -v sudo >/dev/null 2>&1; then
        sudo apt-get update -q >/dev/null && sudo DEBIAN_FRONTEND=noninteractive "${install[@]}" >/dev/null
    else
        echo "These Debian packages are missing. Install them as root, then run this again:" >&2
        echo "    ${install[*]}" >&2
        return 1
    fi
}

# Configures (once) and builds in build/.
build_zoomlet() {
    local top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    cmake -S "$top" -B "$top/build" >/dev/null && cmake --build "$top/build" -j "$(nproc)"
}
