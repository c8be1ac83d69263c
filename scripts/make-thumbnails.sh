#!/usr/bin/env bash
# Renders each level's menu camera into its thumbnail for the main menu's level list
# (assets/textures/levels/NAME.png, named by the level presets' Icon).
# Usage: scripts/make-thumbnails.sh   Env: VANTOR_BIN (default build/dev, else build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${VANTOR_BIN:-build/dev/apps/vantor/vantor}"
[ -z "${VANTOR_BIN:-}" ] && [ ! -x "$bin" ] && [ -x build/release/apps/vantor/vantor ] && bin=build/release/apps/vantor/vantor
[ -x "$bin" ] || { echo "make-thumbnails: no client at $bin" >&2; exit 1; }
mkdir -p assets/textures/levels
prefs="$(mktemp -d)"
trap 'rm -rf "$prefs"' EXIT
run=()
if [ -z "${DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then run=(xvfb-run -a -s "-screen 0 1280x720x24"); else export SDL_VIDEODRIVER=offscreen; fi
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
for level in greyfield ashbay; do
  "${run[@]}" "$bin" --scene "$level" --camera MenuCamera --frames 5 --width 128 --height 128 --prefs "$prefs/prefs.db" \
    --screenshot "assets/textures/levels/$level.png" --log-level warn
  echo "assets/textures/levels/$level.png"
done
