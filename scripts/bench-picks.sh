#!/usr/bin/env bash
# Builds zoomlet and measures how fast a pick shows on each backend: from the release that
# ends a pick to the first moment that the exact picture is in the window, read from the X
# server's (or Xwayland's) pixels; on X11 (Xvfb), on sway (headless, wlroots' screencopy) and
# on GNOME through the portal (headless mutter) with the cast running and resting. Keeps the
# output in bench/results/picks.txt. PICKS (default 30) picks each.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
build_zoomlet >/dev/null
mkdir -p bench/results
picks=${PICKS:-30}
{
    tests/xvfb-run.sh --screen 1920x1200x24 build/bench/zoomlet_bench --sizes=640x480 \
        --benchmark_filter='^$' --live-seconds=0 --idle-seconds=0 --refreshes=0 --picks="$picks" \
        2>/dev/null | sed -n '/^Pick to picture/,/^$/p'
    tests/sway-run.sh build/bench/zoomlet_wlbench --sizes=640x480 --captures=1 --live-seconds=0 \
        --picks="$picks" | sed -n '/^Pick to picture/,$p'
    echo
    tests/mutter-run.sh build/bench/zoomlet_bench --portal-picks="$picks" 2>/dev/null \
        | sed -n '/^Pick to picture/,$p'
} 2>&1 | tee bench/results/picks.txt
echo "Wrote bench/results/picks.txt"
