#!/usr/bin/env bash
# Frame time of the windowed client in each level at 1280 x 720 (median, p95, p99 over the
# frames, and draw calls), one JSON line per level and camera. Build first:
#   bash scripts/build.sh release --target vantor
# Usage: bench/level_frames.sh [frames] [build dir] [baseline build dir]   (default 300, build/release)
# With a baseline, each level and camera runs on both builds in turn (each with its own assets)
# and the lines say which build they are from, so the two read side by side in one run.
# Fresh preferences each run, so shadows are at the client's default (high). Env: TIME_OF_DAY.
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-300}"
build="${2:-build/release}"
baseline="${3:-}"
prefs="$(mktemp -d)"
trap 'rm -rf "$prefs"' EXIT
export SDL_AUDIODRIVER=dummy
run() {
  if command -v xvfb-run >/dev/null && [ -z "${SDL_VIDEODRIVER:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x720x24" "$@"
  else
    SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" "$@"
  fi
}
extra=()
[ -n "${TIME_OF_DAY:-}" ] && extra+=(--time-of-day "$TIME_OF_DAY")
one() {  # build dir, label, level, camera
  local dir="$1" label="$2" level="$3" camera="$4" assets=()
  # A baseline checkout elsewhere draws its own levels.
  [ -d "$dir/../../assets" ] && [ "$label" = baseline ] && assets=(--assets "$(realpath "$dir/../../assets")")
  line="$(run "$dir/apps/vantor/vantor" --scene "$level" --camera "$camera" --frames "$frames" --stats --width 1280 \
    --height 720 --prefs "$prefs/$label.db" --log-level warn "${assets[@]}" "${extra[@]}" | tail -n 1)"
  if [ -n "$baseline" ]; then
    echo "{\"build\": \"$label\", \"camera\": \"$camera\", ${line#\{}"
  else
    echo "{\"camera\": \"$camera\", ${line#\{}"
  fi
}
for level in greyfield ashbay; do
  for camera in MenuCamera SpawnCamera; do
    [ -n "$baseline" ] && one "$baseline" baseline "$level" "$camera"
    one "$build" build "$level" "$camera"
  done
done
