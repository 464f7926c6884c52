#!/usr/bin/env bash
# Clones the committed tree into an empty temporary folder, where nothing lies
# beside it (no shared test data), builds it and runs every test there. No
# test may fail, and the image conformance tests must report themselves
# skipped rather than passed.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d -t quorvane-clone.XXXXXX)
trap 'rm -rf "$work"' EXIT

git clone -q . "$work/quorvane"
cd "$work/quorvane"
echo "== fresh clone in $work/quorvane =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
env -u QV_TESTDATA ctest --test-dir build -j "$(nproc)" --output-on-failure | tee "$work/ctest.log"

skipped=$(grep -cE 'Test +#[0-9]+: (PngSuite|BmpSuite|GifSuite|JpegSuite)Test\..*Skipped' "$work/ctest.log" || true)
passed=$(grep -cE 'Test +#[0-9]+: (PngSuite|BmpSuite|GifSuite|JpegSuite)Test\..*Passed' "$work/ctest.log" || true)
if [ "$skipped" -eq 0 ] || [ "$passed" -ne 0 ]; then
  echo "fresh clone: the image conformance tests must be skipped without the suites ($skipped skipped, $passed passed)" >&2
  exit 1
fi
echo "fresh clone: every test passed or skipped; $skipped image conformance tests skipped"
