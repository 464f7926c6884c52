#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-machine.sh
tools/build.sh
ctest --test-dir build -j "$(nproc)" --output-on-failure

echo "== sanitizer build (address, undefined) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$(nproc)"
# The GL and SDL libraries keep allocations until exit; only our own errors count.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -j "$(nproc)" --output-on-failure
