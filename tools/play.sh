#!/usr/bin/env bash
# Installs what is missing, builds, and plays a presentation: the folder DIR
# when one is given, else the sample presentation, generated into
# build/sample the first time. Further arguments go to the player.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/setup-machine.sh"
"$here/tools/build.sh"

if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  folder="$1"
  shift
else
  folder="$here/build/sample"
  if [ ! -f "$folder/timeline.mx" ]; then
    echo "play: writing the sample presentation to $folder"
    "$here/build/tools/quorvane-sample" "$folder"
  fi
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  echo "play: no display found; running headless for ten seconds of the presentation"
  set -- --headless --until-frame 330
fi
status=0
"$here/build/quorvane" "$@" "$folder" || status=$?
echo "play: the log is $(cd "$folder" && pwd)/program.log"
exit $status
