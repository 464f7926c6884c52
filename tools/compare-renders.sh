#!/usr/bin/env bash
# compare-renders.sh OLD NEW: do two commits of this repository draw the same
# pictures and mix the same sound? Builds the player of each (OLD and NEW are
# commits or refs) in a scratch worktree, renders the same snapshots and
# captures of one sample presentation (written by OLD's generator) with both,
# and compares every PNG and WAV byte for byte.
#
# The set: six snapshots in every stage of the sample's first round at
# 640x480 and at 1024x768, the shadow stage's six again with 16-bit shadow
# maps at both sizes, and two captures of 60 video frames with their sound
# (12 frames/s at 640x480 through the opening, 2 frames/s at 1024x768 through
# the city, the gallery with its layer and the player stage). Every run is
# deterministic: a fixed step with the music mixed in lockstep.
#
# Exit status 0 with one summary line when everything is identical, 1 with
# the files that differ (and, for pictures, how), 2 when a build or a run
# fails. JOBS sets the build's parallel jobs (default: every processor).
# Scratch files go under TMPDIR; with ccache, a TMPDIR under ccache's
# base_dir lets the builds share its cache with the other build folders.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: tools/compare-renders.sh OLD NEW   (commits or refs of this repository)" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
jobs=${JOBS:-$(nproc)}
step=2

say() { echo "compare-renders: $*" >&2; }
fail() { say "$*"; exit 2; }

resolve() {
  git -C "$repo" rev-parse --verify --quiet "$1^{commit}" || { say "$1 is not a commit of $repo"; return 2; }
}
old_commit=$(resolve "$1") || exit 2
new_commit=$(resolve "$2") || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-renders.XXXXXX")
cleanup() {
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for side in old new; do
    if [ -d "$work/$side" ]; then git -C "$repo" worktree remove --force "$work/$side" >/dev/null 2>&1 || true; fi
  done
  git -C "$repo" worktree prune
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# build SIDE COMMIT: the player and the sample generator of COMMIT in $work/SIDE.
build() {
  local side=$1 commit=$2 tree=$work/$1
  say "building ${side^^} $(git -C "$repo" log -1 --format='%h %s' "$commit")"
  git -C "$repo" worktree add --detach --quiet "$tree" "$commit"
  if ! { cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF "${launcher[@]}" &&
         cmake --build "$tree/build" -j "$jobs" --target quorvane quorvane-sample; } >"$work/build-$side.log" 2>&1; then
    tail -n 30 "$work/build-$side.log" >&2
    fail "building ${side^^} ($commit) failed"
  fi
}
build old "$old_commit"
build new "$new_commit"

sample=$work/sample
"$work/old/build/tools/quorvane-sample" "$sample" >/dev/null || fail "OLD's quorvane-sample failed"

# The stages of the first round ("end offset layout" lines, up to the first
# layout that comes back): "begin end name" each.
mapfile -t stages < <(tr -d '\r' <"$sample/timeline.mx" |
  awk 'BEGIN { begin = 0 } !/^#/ && NF >= 3 { if (seen[$3]++) exit; print begin, $1, $3; begin = $1 }')
[ ${#stages[@]} -gt 0 ] || fail "no stages found in $sample/timeline.mx"
round_end=0
shadow_stage=
snapshots=()  # "frame name.png" for every stage
shadow_snapshots=()
for stage in "${stages[@]}"; do
  read -r begin end layout <<<"$stage"
  name=${layout%.lay}
  for i in 0 1 2 3 4 5; do
    frame=$((begin + (end - begin) * (2 * i + 1) / 12))
    frame=$((frame / step * step))  # a frame the fixed step reaches
    snapshots+=("$frame $(printf '%05d' "$frame")-$name.png")
    if [ "$layout" = shadows.lay ]; then shadow_snapshots+=("${snapshots[-1]}"); fi
  done
  if [ "$layout" = shadows.lay ]; then shadow_stage="$begin $end"; fi
  round_end=$end
done
[ -n "$shadow_stage" ] || fail "the sample's first round has no shadows.lay stage"
read -r shadow_begin shadow_end <<<"$shadow_stage"

requested=()  # every snapshot file asked for, relative to a side's output
# snapshot_options DIR "frame name" ...: --snapshot options into DIR.
snapshot_options() {
  local dir=$1 entry
  shift
  for entry in "$@"; do
    read -r frame file <<<"$entry"
    echo "--snapshot"
    echo "$frame:$dir/$file"
  done
}
pids=()
runs=()
# start SIDE RUN OPTION...: one player run of SIDE in the background.
start() {
  local side=$1 run=$2
  shift 2
  "$work/$side/build/quorvane" "$@" "$sample" >"$work/logs-$side/$run.log" 2>&1 &
  pids+=($!)
  runs+=("$side $run")
}
# snapshot_run SIDE RUN "frame name"... -- OPTION...
snapshot_run() {
  local side=$1 run=$2 options=()
  shift 2
  local entries=()
  while [ "$1" != -- ]; do entries+=("$1"); shift; done
  shift
  mkdir -p "$work/out-$side/$run"
  mapfile -t options < <(snapshot_options "$work/out-$side/$run" "${entries[@]}")
  if [ "$side" = old ]; then
    for entry in "${entries[@]}"; do requested+=("$run/${entry#* }"); done
  fi
  start "$side" "$run" --headless --step "$step" --lockstep "$@" "${options[@]}"
}
say "rendering ${#snapshots[@]} snapshots of ${#stages[@]} stages (to frame $round_end) at 640x480 and 1024x768," \
  "${#shadow_snapshots[@]} of the shadow stage with 16-bit shadow maps at both sizes, and two captures of 60 frames"
for side in old new; do
  mkdir -p "$work/logs-$side"
  for size in 640x480 1024x768; do
    snapshot_run "$side" "$size" "${snapshots[@]}" -- --mode "$size" --until-frame "$round_end"
    snapshot_run "$side" "$size-shadow16" "${shadow_snapshots[@]}" -- --mode "$size" --shadow16 \
      --start-frame "$shadow_begin" --until-frame "$shadow_end"
  done
  # 60 video frames of 33 / fps frame units each.
  start "$side" capture-12fps-640x480 --headless --capture "$work/out-$side/capture-12fps-640x480" \
    --fps 12 --size 640x480 --until-frame $((60 * 33 / 12))
  start "$side" capture-2fps-1024x768 --headless --capture "$work/out-$side/capture-2fps-1024x768" \
    --fps 2 --size 1024x768 --until-frame $((60 * 33 / 2))
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    read -r side run <<<"${runs[$i]}"
    tail -n 20 "$work/logs-$side/$run.log" >&2
    fail "the ${side^^} player failed in the run $run"
  fi
done

png_diff=
# picture_difference A B: how two pictures differ, when the helper builds.
picture_difference() {
  if [ -z "$png_diff" ]; then
    png_diff=none
    local libpng=()
    read -ra libpng <<<"$(pkg-config --cflags --libs libpng 2>/dev/null || echo -lpng)"
    if ${CXX:-c++} -O2 -std=c++17 "$here/png_diff.cpp" -o "$work/png-diff" "${libpng[@]}" 2>"$work/png-diff.log"; then
      png_diff=$work/png-diff
    fi
  fi
  if [ "$png_diff" != none ]; then echo ": $("$png_diff" "$1" "$2" 2>&1)"; fi
}

pictures=0
sounds=0
differing_pictures=0
differing_sounds=0
while IFS= read -r file; do
  a=$work/out-old/$file
  b=$work/out-new/$file
  case $file in *.wav) sounds=$((sounds + 1)) ;; *) pictures=$((pictures + 1)) ;; esac
  if [ -f "$a" ] && [ -f "$b" ] && cmp -s "$a" "$b"; then continue; fi
  case $file in *.wav) differing_sounds=$((differing_sounds + 1)) ;; *) differing_pictures=$((differing_pictures + 1)) ;; esac
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    missing=OLD
    [ -f "$a" ] && missing=NEW
    echo "  $file: missing from $missing"
  elif [ "${file%.png}" != "$file" ]; then
    echo "  $file differs$(picture_difference "$a" "$b")"
  else
    echo "  $file differs ($(stat -c %s "$a") against $(stat -c %s "$b") bytes)"
  fi
done < <({
  printf '%s\n' "${requested[@]}"
  for side in old new; do
    (cd "$work/out-$side" && find . -type f \( -name '*.png' -o -name '*.wav' \) | sed 's|^\./||')
  done
} | sort -u)

say "OLD $(git -C "$repo" log -1 --format=%h "$old_commit"), NEW $(git -C "$repo" log -1 --format=%h "$new_commit")," \
  "$((SECONDS - started)) s"
if [ $((differing_pictures + differing_sounds)) -eq 0 ]; then
  echo "compare-renders: $pictures pictures and $sounds sounds identical"
  exit 0
fi
echo "compare-renders: $differing_pictures of $pictures pictures and $differing_sounds of $sounds sounds differ"
exit 1
