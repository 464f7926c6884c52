#!/usr/bin/env bash
# Installs what is missing, builds, and plays the presentation in folder DIR
# (default: the current folder). Further arguments go to the player.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-.}"
[ $# -gt 0 ] && shift
"$here/tools/setup-machine.sh"
"$here/tools/build.sh"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  echo "play: no display found; running headless for 10 seconds of frames (330 frames)"
  set -- --headless --until-frame 330
fi
status=0
"$here/build/quorvane" "$@" "$folder" || status=$?
echo "play: the log is $(cd "$folder" && pwd)/program.log"
exit $status
