#!/usr/bin/env bash
# Plays the game in a real window from its main menu, driven by tests/e2e/smoke.input, and
# writes what the player sees as a PNG.
# Usage: scripts/smoke.sh [BUILD_DIR (default build/dev, else build/release as play.sh makes)] [OUT.png (default BUILD_DIR/smoke.png)]
# Under Xvfb when there is no display (xvfb-run), else in the display at hand.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
[ -z "${1:-}" ] && [ ! -x "$build/apps/vantor/vantor" ] && [ -x "$root/build/release/apps/vantor/vantor" ] && build="$root/build/release"
out="${2:-$build/smoke.png}"
client="$build/apps/vantor/vantor"
if [ ! -x "$client" ]; then
  echo "smoke.sh: no client at $client (build it: bash scripts/build.sh dev --target vantor)" >&2
  exit 2
fi
work="$(mktemp -d /tmp/vantor-smoke-XXXXXX)"
trap 'rm -rf "$work"' EXIT
rm -f "$out"
run=("$client" --prefs "$work/prefs.db" --input-script "$root/tests/e2e/smoke.input" --screenshot "$out"
     --width 1280 --height 720 --log-level "${VANTOR_SMOKE_LOG_LEVEL:-info}")
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
if [ -n "${DISPLAY:-}" ]; then
  timeout 180 "${run[@]}"
elif command -v xvfb-run >/dev/null; then
  timeout 180 xvfb-run -a -s "-screen 0 1280x720x24" "${run[@]}"
else
  echo "smoke.sh: no display and no xvfb-run: using SDL's offscreen driver" >&2
  SDL_VIDEODRIVER=offscreen timeout 180 "${run[@]}"
fi
[ -s "$out" ] || { echo "smoke.sh: no picture at $out" >&2; exit 1; }
echo "smoke.sh: picture at $out"
