#!/usr/bin/env bash
# Frame time of the windowed client in each level at 1280 x 720 (median, p95, p99 over the
# frames, and draw calls), one JSON line per level and camera. Build first:
#   bash scripts/build.sh release --target vantor
# Usage: bench/level_frames.sh [frames] [build dir]   (default 300, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-300}"
bin="${2:-build/release}/apps/vantor/vantor"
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
for level in greyfield ashbay; do
  for camera in MenuCamera SpawnCamera; do
    line="$(run "$bin" --scene "$level" --camera "$camera" --frames "$frames" --stats --width 1280 --height 720 \
      --prefs "$prefs/prefs.db" --log-level warn | tail -n 1)"
    echo "{\"camera\": \"$camera\", ${line#\{}"
  done
done
