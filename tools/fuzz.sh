#!/usr/bin/env bash
# Coverage-guided fuzzing of the readers of outside data (fuzz/).
#
#   tools/fuzz.sh build          builds the fuzz targets into build-fuzz/fuzz/ (clang, libFuzzer,
#                                AddressSanitizer, UndefinedBehaviorSanitizer)
#   tools/fuzz.sh replay         runs every corpus and regression input once; fails on any crash,
#                                sanitizer report, leak or timeout
#   tools/fuzz.sh run SECONDS [TARGET...]
#                                fuzzes each target (all by default) for SECONDS, one after the
#                                other, then merges the inputs that reach new coverage into
#                                fuzz/corpus/TARGET/; fails when a target found a fault (the
#                                input is under build-fuzz/artifacts/TARGET/)
#   tools/fuzz.sh coverage       line coverage of each target's reader by its checked-in inputs
#                                (a build with source-based coverage in build-fuzz-cov/)
#   tools/fuzz.sh seeds          writes the seed corpora and the scene-script target's files anew
#                                (from the sample presentation and the test fixtures; needs build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
targets=(tokenizer timeline layout scene_script material_script frame_list gif bmp png jpeg 3ds anichmdl xm archive)
bin=$root/build-fuzz/fuzz
# A hang is an input that takes longer than this many seconds.
timeout=10

dictionary() {
  case $1 in
    tokenizer|timeline|layout|scene_script|material_script|frame_list) echo "-dict=$root/fuzz/dict/script.dict" ;;
    3ds) echo "-dict=$root/fuzz/dict/3ds.dict" ;;
  esac
}

max_len() {
  case $1 in
    3ds|xm) echo 65536 ;;
    gif|bmp|png|jpeg|anichmdl|archive) echo 16384 ;;
    # Every new layout name grows the layout table by one zero-filled record
    # of about 20 KB, so a long input costs time quadratic in its names; its
    # lines are short and 1 KB holds dozens of them.
    timeline) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

# The folders of checked-in inputs of a target that exist.
inputs() {
  for folder in "$root/fuzz/corpus/$1" "$root/fuzz/regressions/$1"; do
    if [ -d "$folder" ]; then echo "$folder"; fi
  done
}

build() {
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_FUZZ=ON \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
}

replay() {
  local failed=() target log
  mkdir -p "$root/build-fuzz/logs" "$root/build-fuzz/artifacts"
  for target in "${targets[@]}"; do
    log=$root/build-fuzz/logs/replay-$target.log
    mapfile -t folders < <(inputs "$target")
    if [ ${#folders[@]} -eq 0 ]; then continue; fi
    if "$bin/fuzz_$target" -runs=0 -timeout=$timeout -rss_limit_mb=2048 \
        -artifact_prefix="$root/build-fuzz/artifacts/replay-$target-" "${folders[@]}" >"$log" 2>&1; then
      echo "fuzz replay: $target: $(find "${folders[@]}" -type f | wc -l) inputs, $(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)"
    else
      echo "fuzz replay: $target FAILED (log: $log)"
      grep -E "ERROR|SUMMARY|runtime error|left [0-9]+ tracked|Test unit written" "$log" | head -10 || true
      failed+=("$target")
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz replay: failed: ${failed[*]}"
    return 1
  fi
}

run() {
  local seconds=$1 failed=() target work log
  shift
  local chosen=("$@")
  if [ ${#chosen[@]} -eq 0 ]; then chosen=("${targets[@]}"); fi
  mkdir -p "$root/build-fuzz/logs"
  for target in "${chosen[@]}"; do
    work=$root/build-fuzz/corpus/$target
    log=$root/build-fuzz/logs/run-$target.log
    mkdir -p "$work" "$root/build-fuzz/artifacts/$target" "$root/fuzz/corpus/$target"
    mapfile -t folders < <(inputs "$target")
    # New inputs go to the working corpus (not checked in); the checked-in
    # corpus receives only those that add coverage, merged at the end.
    # shellcheck disable=SC2046
    if "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=$timeout -rss_limit_mb=2048 \
        -max_len="$(max_len "$target")" $(dictionary "$target") -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/artifacts/$target/" "$work" "${folders[@]}" >"$log" 2>&1; then
      status=ok
    else
      status=FAULT
      failed+=("$target")
    fi
    # The checked-in corpus becomes the smallest set of its inputs and the new
    # ones that keeps every feature reached; the seeds stay.
    minimal=$(mktemp -d -t quorvane-fuzz-merge.XXXXXX)
    if "$bin/fuzz_$target" -merge=1 -timeout=$timeout -rss_limit_mb=2048 "$minimal" "$root/fuzz/corpus/$target" \
        "$work" >>"$log" 2>&1; then
      find "$root/fuzz/corpus/$target" -type f ! -name 'seed-*' -delete
      cp "$minimal"/* "$root/fuzz/corpus/$target/" 2>/dev/null || true
    fi
    rm -rf "$minimal"
    echo "fuzz run: $target: $status, $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | cut -d' ' -f2) executions," \
      "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | grep -v '^$' | tail -1)"
    if [ "$status" = FAULT ]; then
      grep -E "ERROR|SUMMARY|runtime error|left [0-9]+ tracked|Test unit written" "$log" | head -10 || true
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz run: faults found by: ${failed[*]} (inputs under build-fuzz/artifacts/)"
    return 1
  fi
}

# The source files of the reader each target is for.
reader_files() {
  case $1 in
    tokenizer|layout) echo script/parse.cpp ;;
    timeline) echo director/demo.cpp ;;
    scene_script) echo script/scene_script.cpp effects/efx0.cpp ;;
    material_script) echo script/material_script.cpp material/material.cpp ;;
    frame_list) echo script/material_script.cpp ;;
    gif) echo gfx/gifload.cpp ;;
    bmp|jpeg) echo gfx/jpgload.cpp ;;
    png) echo gfx/pngload.cpp ;;
    3ds) echo scene/load3ds.cpp scene/splines.cpp ;;
    anichmdl) echo effects/anichmdl.cpp ;;
    xm) echo platform/sound.cpp ;;
    archive) echo platform/archive.cpp platform/datapath.cpp ;;
  esac
}

coverage() {
  local flags="-fprofile-instr-generate -fcoverage-mapping" target profiles
  CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_FUZZ=ON \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build build-fuzz-cov -j "$(nproc)" --target fuzz_targets >/dev/null
  profiles=$root/build-fuzz-cov/profiles
  rm -rf "$profiles"
  mkdir -p "$profiles"
  for target in "${targets[@]}"; do
    mapfile -t folders < <(inputs "$target")
    LLVM_PROFILE_FILE="$profiles/$target.profraw" "$root/build-fuzz-cov/fuzz/fuzz_$target" -runs=0 \
      -timeout=$timeout "${folders[@]}" >/dev/null 2>&1
    llvm-profdata merge -o "$profiles/$target.profdata" "$profiles/$target.profraw"
    # shellcheck disable=SC2046
    llvm-cov report "$root/build-fuzz-cov/fuzz/fuzz_$target" -instr-profile="$profiles/$target.profdata" \
      $(reader_files "$target" | tr ' ' '\n' | sed "s|^|$root/|") | awk -v t="$target" -v root="$root/" '
        $1 ~ /\.cpp$/ { sub(root, "", $1)
                        printf "fuzz coverage: %s: %s: lines %d/%d (%s), branches %d/%d (%s)\n", t, $1, $8 - $9, $8, $10,
                               $11 - $12, $11, $13 }'
  done
}

case "${1:-}" in
  build) build ;;
  replay) replay ;;
  run)
    if [ $# -lt 2 ]; then
      echo "usage: tools/fuzz.sh run SECONDS [TARGET...]" >&2
      exit 2
    fi
    shift
    run "$@"
    ;;
  coverage) coverage ;;
  seeds)
    cmake --build build --target quorvane-fuzz-seeds
    build/fuzz/quorvane-fuzz-seeds fuzz
    ;;
  *)
    echo "usage: tools/fuzz.sh build | replay | run SECONDS [TARGET...] | coverage | seeds" >&2
    exit 2
    ;;
esac
