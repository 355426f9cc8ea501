#!/usr/bin/env bash
# Builds zoomlet and runs what reading the screen through a wlroots compositor costs: the
# capture through screencopy against MIT-SHM on an Xvfb of the same run, the refresh, and
# the live CPU on headless sway; then the live CPU of the X11 path on Xvfb, for comparison.
# Keeps the output in bench/results/wayland.txt. Arguments go to zoomlet_wlbench.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
build_zoomlet >/dev/null
mkdir -p bench/results
{
    tests/sway-run.sh build/bench/zoomlet_wlbench "$@"
    echo
    echo "The X11 path on Xvfb, for comparison:"
    tests/xvfb-run.sh --screen 3840x2400x24 build/bench/zoomlet_bench --sizes=640x480,1920x1080 \
        --benchmark_filter='capture|grab' --idle-seconds=0 --refreshes=0
} 2>&1 | tee bench/results/wayland.txt
echo "Wrote bench/results/wayland.txt"
