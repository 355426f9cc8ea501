#!/usr/bin/env bash
# Keeps the benchmark's way working: a tiny run on an X server of its own, every figure in
# its CSV, and the chart and README table drawn from it. Nothing about speed is checked.
# Usage: smoke.sh XVFB_RUN BENCH CHART_SCRIPT
set -eu
xvfb_run=$1 bench=$2 chart=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$xvfb_run" "$bench" --sizes=320x240 --benchmark_min_time=0.001 --benchmark_repetitions=1 \
    --live-seconds=1 \
    --idle-seconds=1 --refreshes=20 --picks=2 --csv="$dir/bench.csv" >"$dir/bench.txt" 2>&1 \
    || { cat "$dir/bench.txt"; exit 1; }
for figure in 'Live:' 'Still:' 'Idle:' 'Memory:' 'Pick to picture' 'Targets'; do
    grep -q "^$figure" "$dir/bench.txt" || { echo "no $figure line:"; cat "$dir/bench.txt"; exit 1; }
done
# One row for each zoom and stage; every whole refresh measured each way, with its floor.
rows=$(awk -F, 'NR > 1 && NF == 7 && ($3 != "grab" || ($4 > 0 && $5 > 0 && $6 > 0 && $7 > 0))' \
    "$dir/bench.csv" | wc -l)
[ "$rows" -eq 30 ] || { echo "bench.csv has $rows complete rows, not 30:"; cat "$dir/bench.csv"; exit 1; }
printf '# Title\n<!-- bench:begin -->\nold\n<!-- bench:end -->\nafter\n' >"$dir/README.md"
python3 "$chart" "$dir/bench.csv" "$dir/chart.svg" "$dir/README.md"
grep -q '<polyline' "$dir/chart.svg"
grep -q '| 320 × 240 | 1600% |' "$dir/README.md"
grep -q '^Targets' "$dir/README.md"
! grep -q '^old$' "$dir/README.md"
grep -q '^after$' "$dir/README.md"
