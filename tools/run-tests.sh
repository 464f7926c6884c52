#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer
# (there the sample presentation test plays the opening and a round of every
# stage in the sanitized player); the sound, music and picture decode-ahead
# tests run a third time under ThreadSanitizer (the mixer thread hands blocks
# to the main thread, decoding workers hand pictures to the loader),
# and so does the player on the sample presentation with the headless mixer.
# Last, the fuzz targets are built and replay their corpora and regression
# inputs.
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

echo "== sanitizer build (thread): sound, music and work ahead =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target test_sound test_xm_play test_texture_ahead test_load_plan test_work_ahead quorvane
# llvmpipe renders on the calling thread (see below).
LP_NUM_THREADS=0 ctest --test-dir build-tsan -j "$(nproc)" --output-on-failure \
  -R '^(SoundTest|XmWriter|MusicTest|MusicDeathTest|TextureAhead|TextureAheadStartup|DiagCapture|WorkAhead|Faults/LoadPlan)\.'

echo "== sanitizer build (thread): the sample presentation with the headless mixer =="
# The mixer thread mixes at the device's pace and fills the level capture
# while the main thread renders past frame 500, into the player part, where
# the level meters read it; at start-up, workers read the scenes' files and decode their pictures. Any report ends the run with status 66.
# llvmpipe renders on the main thread (LP_NUM_THREADS=0): its worker threads
# synchronise in ways ThreadSanitizer cannot see in the uninstrumented driver.
sample=$(mktemp -d -t quorvane-tsan.XXXXXX)
trap 'rm -rf "$sample" "$sample.zip" "$sample.state"' EXIT
build/tools/quorvane-sample "$sample" >/dev/null
LP_NUM_THREADS=0 TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  build-tsan/quorvane --headless --mode 320x240 --step 2 --until-frame 560 "$sample" >/dev/null
echo "tsan: the sample played to frame 560 without a report"
# The same from a ZIP archive, where a worker also unpacks the entries ahead
# of the load; its log goes to a state folder of its own.
(cd "$sample" && 7z a -tzip -bd -bso0 -bsp0 "$sample.zip" . >/dev/null)
XDG_STATE_HOME="$sample.state" LP_NUM_THREADS=0 TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  build-tsan/quorvane --headless --mode 320x240 --step 2 --until-frame 560 "$sample.zip" >/dev/null
echo "tsan: the sample played from a ZIP archive to frame 560 without a report"

echo "== fuzz targets: replay of the corpora and regression inputs =="
tools/fuzz.sh build >/dev/null
tools/fuzz.sh replay
