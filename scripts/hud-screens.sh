#!/usr/bin/env bash
# Pictures of the screens over play, from a real window driven by an input script: the HUD,
# the inventory, an item's tooltip, a drag onto a shortcut, crafting, a storage box, the in-game menu and the
# after-death panel.
# The client runs the script on a fixed step (1/60 s a frame), so its waits are the same frames and the
# pictures the same on any machine; each screenshot waits for the panels to finish opening.
# Usage: scripts/hud-screens.sh [OUT_DIR]   (default: build/hud-screens)
# Env: VANTOR_BIN (default build/dev/apps/vantor/vantor), SHOT_WIDTH/SHOT_HEIGHT (1280 × 720, any
#      16:9 size), VANTOR_ASSETS (the build's own by default).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/hud-screens}")"
bin="${VANTOR_BIN:-build/dev/apps/vantor/vantor}"
[ -z "${VANTOR_BIN:-}" ] && [ ! -x "$bin" ] && [ -x build/release/apps/vantor/vantor ] && bin=build/release/apps/vantor/vantor
W="${SHOT_WIDTH:-1280}"
H="${SHOT_HEIGHT:-720}"
[ -x "$bin" ] || { echo "hud-screens: no client at $bin" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The layout is made for 1280 × 720 and scales with the window.
p() { echo "$(( $1 * W / 1280 )) $(( $2 * H / 720 ))"; }
{
  echo "wait scene mainmenu"
  echo "wait 1"
  # Single player, a new Scout named Hud, then into the world.
  echo "click $(p 184 206)"
  echo "wait 0.5"
  echo "click $(p 184 606)"
  echo "wait 0.5"
  echo "click $(p 152 355)"
  echo "wait 0.5"
  echo "click $(p 320 398)"
  echo "type Hud"
  echo "wait 0.2"
  echo "click $(p 184 606)"
  echo "wait 0.5"
  echo "click $(p 414 292)"
  echo "wait 0.5"
  echo "click $(p 184 606)"
  echo "wait scene greyfield"
  echo "wait until spawned"
  echo "wait 1"
  echo "screenshot $out/hud.png"
  echo "wait frames 2"
  echo "tap e"
  echo "wait 0.5"
  echo "pointer $(p 700 650)"
  echo "wait frames 2"
  echo "screenshot $out/inventory.png"
  echo "wait frames 2"
  echo "pointer $(p 345 209)"    # over the rifle rounds
  echo "wait 1"                  # the tooltip follows the pointer from the next frames
  echo "screenshot $out/tooltip.png"
  echo "wait frames 2"
  # The pistol's slot dragged onto shortcut 4.
  echo "pointer $(p 275 209)"
  echo "wait frames 2"
  echo "down"
  echo "wait frames 2"
  for xy in "285 230" "320 300" "400 420" "500 560" "586 680"; do
    echo "pointer $(p $xy)"
    echo "wait frames 2"
  done
  echo "screenshot $out/drag.png"
  echo "wait frames 2"
  echo "up"
  echo "wait 0.3"
  echo "screenshot $out/dropped.png"
  echo "wait frames 2"
  echo "click $(p 337 551)"      # "Crafting"
  echo "wait 0.3"
  echo "click $(p 641 170)"      # the first recipe
  echo "wait 0.3"
  echo "pointer $(p 1100 650)"
  echo "wait frames 3"
  echo "screenshot $out/craft.png"
  echo "wait frames 2"
  echo "tap escape"              # closes the crafting view
  echo "wait 0.3"
  echo "tap escape"              # with nothing open, the menu
  echo "wait frames 3"
  echo "pointer $(p 1100 650)"   # off its buttons (play left the pointer at the centre)
  echo "wait 1"
  echo "screenshot $out/menu.png"
  echo "wait frames 2"
  echo "tap escape"
  echo "wait 0.3"
  echo "send HUD OpenStockByName SupplyBox"
  echo "wait 0.5"
  echo "screenshot $out/storage.png"
  echo "wait frames 2"
  # The wood dragged out of the box: the amount prompt.
  echo "pointer $(p 696 229)"
  echo "wait frames 2"
  echo "down"
  echo "wait frames 2"
  for xy in "690 250" "600 320" "450 420"; do
    echo "pointer $(p $xy)"
    echo "wait frames 2"
  done
  echo "up"
  echo "wait 0.3"
  echo "screenshot $out/amount.png"
  echo "wait frames 2"
  # One Escape closes the prompt, the next the box.
  echo "tap escape"
  echo "wait 0.6"
  echo "tap escape"
  echo "wait 0.6"
  # Thirst, then its damage, until the character dies.
  for _ in $(seq 100); do echo "send tag:Player thirstilyUpdate"; done
  for _ in $(seq 50); do echo "send tag:Player stomachUpdate"; done
  echo "wait 1"
  echo "screenshot $out/afterdead.png"
  echo "wait frames 2"
  echo "quit"
} >"$work/screens.input"
extra=()
[ -n "${VANTOR_ASSETS:-}" ] && extra+=(--assets "$VANTOR_ASSETS")
run=("$bin" --prefs "$work/prefs.db" --input-script "$work/screens.input" --width "$W" --height "$H"
     --log-level "${VANTOR_LOG_LEVEL:-warn}" "${extra[@]}")
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# The run takes the frames it needs, however slow they are (a sanitizer build on a loaded machine).
if [ -n "${DISPLAY:-}" ]; then
  timeout 280 "${run[@]}"
elif command -v xvfb-run >/dev/null; then
  timeout 280 xvfb-run -a -s "-screen 0 ${W}x${H}x24" "${run[@]}"
else
  SDL_VIDEODRIVER=offscreen timeout 280 "${run[@]}"
fi
ls "$out"/*.png
