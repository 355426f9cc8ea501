#!/usr/bin/env bash
# Makes data/screenshots/zoomlet.png, the README's picture, from a real run of the built
# program on an X server of its own: 400% chosen, a spot picked, the status line reading.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" xvfb xdotool fonts-dejavu-core
build_zoomlet >/dev/null
mkdir -p data/screenshots
tests/xvfb-run.sh build/tests/zoomlet_screenshot build/src/zoomlet data/screenshots/zoomlet.png
echo "Wrote data/screenshots/zoomlet.png"
