#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer;
# the sound and music tests run a third time under ThreadSanitizer (the mixer
# thread hands blocks to the main thread).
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

echo "== sanitizer build (thread): sound and music =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target test_sound test_xm_play
ctest --test-dir build-tsan -j "$(nproc)" --output-on-failure -R '^(SoundTest|XmWriter|MusicTest|MusicDeathTest)\.'
