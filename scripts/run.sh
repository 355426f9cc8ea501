#!/usr/bin/env bash
# Builds zoomlet, installing what it needs, and starts it on the current X display.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
    echo "zoomlet needs an X display, and DISPLAY is not set (on Wayland, XWayland provides one)." >&2
    exit 1
fi
. scripts/deps.sh
install_missing "${build_packages[@]}"
build_zoomlet >/dev/null
exec build/src/zoomlet "$@"
