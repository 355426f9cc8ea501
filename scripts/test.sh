#!/usr/bin/env bash
# Builds zoomlet and runs every test, installing what they need. Each test that needs X
# starts an Xvfb of its own on a free display; the user's display is never touched.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
build_zoomlet
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
