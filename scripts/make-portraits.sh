#!/usr/bin/env bash
# Draws the character presets' portraits into assets/textures/presets: the body as the game
# draws it (capsule body, sphere head, box arms and legs) in the preset's colour, on the
# panel colour. Run after changing a body colour; the PNGs are committed.
# Needs ImageMagick's `convert` (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
out=assets/textures/presets
mkdir -p "$out"
# file     body      limbs     extra drawing
PRESETS=(
  "scout   #3a6fd8   #2c55a8   none"
  "medic   #eeeeee   #c8c8c8   cross"
  "builder #e08a2a   #b06a1e   none"
)
for row in "${PRESETS[@]}"; do
  read -r name body limbs extra <<<"$row"
  draw=(-fill "#1b2130" -draw "roundrectangle 4,4 123,123 10,10"
        -fill "$limbs" -draw "rectangle 46,84 60,118" -draw "rectangle 68,84 82,118"
        -draw "rectangle 28,44 40,86" -draw "rectangle 88,44 100,86"
        -fill "$body" -draw "roundrectangle 42,38 86,94 18,18"
        -draw "circle 64,24 64,8")
  if [ "$extra" = cross ]; then
    draw+=(-fill "#d03a3a" -draw "rectangle 59,50 69,78" -draw "rectangle 50,59 78,69")
  fi
  convert -size 128x128 xc:none "${draw[@]}" "$out/$name.png"
done
echo "portraits in $out"
