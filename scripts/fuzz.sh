#!/usr/bin/env bash
# Builds the fuzz targets of the decoders (tests/fuzz) with clang, libFuzzer and the
# sanitizers in build-fuzz/, then runs each for SECONDS on its seeds. Exits non-zero when
# any target finds an input that crashes it, reads outside its memory, hangs or breaks what
# must hold; the input is kept in build-fuzz/findings/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
. scripts/deps.sh
install_missing "${build_packages[@]}" "${fuzz_packages[@]}"

build=build-fuzz
cmake -S . -B "$build" -DZOOMLET_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
mkdir -p "$build/findings"
failed=()
for target in "${targets[@]}"; do
    # The seeds stay as they are in the tree; what the run adds goes to a corpus of its own.
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/findings/$target-")
    [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
    echo "fuzz.sh: $target for $seconds s" >&2
    if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tests/fuzz/$target" "${options[@]}" "$corpus" "tests/fuzz/corpus/$target" \
        >"$build/$target.log" 2>&1; then
        tail -n 40 "$build/$target.log" >&2
        failed+=("$target")
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$build/$target.log" \
        | sed "s/^/fuzz.sh: $target: /" >&2 || true
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]}; the inputs are in $build/findings/" >&2
    exit 1
fi
echo "fuzz.sh: no findings in ${targets[*]}" >&2
