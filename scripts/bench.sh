#!/usr/bin/env bash
# Builds zoomlet and runs its benchmark on an X server of its own, large enough for a
# 3840 x 2160 picture area; keeps the output in bench/results/ and draws its chart and the
# tables of docs/performance.md from it. Arguments go to the benchmark (e.g. --sizes=1920x1080).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" xvfb xdotool fonts-dejavu-core python3
build_zoomlet >/dev/null
mkdir -p bench/results
tests/xvfb-run.sh --screen 3840x2400x24 build/bench/zoomlet_bench \
    --csv=bench/results/bench.csv "$@" 2>&1 | tee bench/results/bench.txt
# The live figure again on GNOME, through the portal and PipeWire, on headless mutter.
install_missing "${test_packages[@]}"
tests/mutter-run.sh --monitor 1920x1080 --monitor 1920x1080 build/bench/zoomlet_bench \
    --portal-live-seconds=20 2>/dev/null | tee -a bench/results/bench.txt
python3 scripts/bench-chart.py bench/results/bench.csv bench/results/chart.svg docs/performance.md
echo "Wrote bench/results/bench.txt, bench.csv and chart.svg; docs/performance.md is up to date"
