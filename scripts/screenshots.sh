#!/usr/bin/env bash
# Pictures of the game's screens from a real window, for looking at and for the screenshot test.
# Usage: scripts/screenshots.sh [OUT_DIR]   (default: build/screenshots)
# Env: VANTOR_BIN (default build/dev/apps/vantor/vantor), SHOT_WIDTH/SHOT_HEIGHT (1280 × 720),
#      SHOT_FRAMES (frames before the picture, default 5), VANTOR_ASSETS (the build's own by default).
# Without a display it uses Xvfb when installed, else SDL's offscreen driver. With --screenshot the client
# advances a fixed 1/60 s a frame, so SHOT_FRAMES frames are the same game time on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
bin="${VANTOR_BIN:-build/dev/apps/vantor/vantor}"
w="${SHOT_WIDTH:-1280}"
h="${SHOT_HEIGHT:-720}"
frames="${SHOT_FRAMES:-5}"
if [ ! -x "$bin" ]; then
  echo "screenshots: no client at $bin (build it: scripts/build.sh dev --target vantor)" >&2
  exit 1
fi
mkdir -p "$out"
prefs="$(mktemp -d)"
trap 'rm -rf "$prefs"' EXIT

run=()
if [ -z "${DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    run=(xvfb-run -a -s "-screen 0 ${w}x${h}x24")
  else
    export SDL_VIDEODRIVER=offscreen
  fi
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

extra=()
[ -n "${VANTOR_ASSETS:-}" ] && extra+=(--assets "$VANTOR_ASSETS")

# name  scene  camera ("-" = the scene's own)
SHOTS=(
  "splash             splash     -"
  "mainmenu           mainmenu   -"
  "greyfield_spawn    greyfield  SpawnCamera"
  "greyfield_flyover  greyfield  MenuCamera"
  "ashbay_dusk        ashbay     MenuCamera"
)
failed=0
for row in "${SHOTS[@]}"; do
  read -r name scene camera <<<"$row"
  args=(--scene "$scene" --frames "$frames" --width "$w" --height "$h" --prefs "$prefs/prefs.db"
        --screenshot "$out/$name.png" --log-level warn "${extra[@]}")
  [ "$camera" != "-" ] && args+=(--camera "$camera")
  if ! "${run[@]}" "$bin" "${args[@]}" >"$prefs/$name.log" 2>&1; then
    echo "screenshots: $name failed:" >&2
    cat "$prefs/$name.log" >&2
    failed=1
    continue
  fi
  echo "$out/$name.png"
done
exit "$failed"
