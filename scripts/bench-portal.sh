#!/usr/bin/env bash
# Builds zoomlet and measures what it costs GNOME through the ScreenCast portal in each of its
# states (never picked, idle after a pick, refreshing 4 times a second, minimised), with an
# animation playing, on headless mutter with its two monitors; then, in the same run, what a
# refresh at "4 per second" costs on a still screen against one that changes in the view.
# Keeps the output in bench/results/portal.txt. Arguments go to zoomlet_bench (e.g.
# --portal-idle-seconds=8 --portal-still-seconds=8).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
build_zoomlet >/dev/null
mkdir -p bench/results
tests/mutter-run.sh build/bench/zoomlet_bench --portal-idle-seconds=8 --portal-still-seconds=8 "$@" 2>/dev/null \
    | tee bench/results/portal.txt
echo "Wrote bench/results/portal.txt"
