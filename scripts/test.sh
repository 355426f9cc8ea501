#!/usr/bin/env bash
# Builds zoomlet and runs every test, installing what they need. Each test that needs X
# starts an Xvfb of its own on a free display; the user's display is never touched.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
build_zoomlet

# ctest in one tree, then the check that no process the tests started is left: each process
# that a test starts carries the run's mark in its environment.
run_tests() {
    local mark status=0
    mark="$$-$(date +%s%N)"
    (cd "$1" && ZOOMLET_TEST_RUN=$mark ctest --output-on-failure -j "$(nproc)" "${@:2}") || status=$?
    bash tests/leftovers.sh "$mark" || status=1
    return "$status"
}
run_tests build "$@"

# The same tests again with AddressSanitizer and UndefinedBehaviorSanitizer, in a tree of
# their own; ZOOMLET_SANITIZE=0 skips them.
[ "${ZOOMLET_SANITIZE:-1}" = 0 ] && exit 0
cmake -S . -B build-asan -DZOOMLET_SANITIZE=ON >/dev/null && cmake --build build-asan -j "$(nproc)"
run_tests build-asan "$@"
