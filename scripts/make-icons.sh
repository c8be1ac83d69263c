#!/usr/bin/env bash
# Draws the item icons into assets/textures/icons: 64 × 64 flat squares in the item's colour with
# its letters. Run once after changing the table; the PNGs are committed, so builds need nothing.
# Needs ImageMagick's `convert` (scripts/install-deps.sh installs it) and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
out=assets/textures/icons
mkdir -p "$out"

font=DejaVu-Sans-Bold
if ! convert -list font | grep -q "Font: $font\$"; then
  echo "make-icons: the font $font is missing (fonts-dejavu-core)" >&2
  exit 1
fi

# file            letters  square   letters' colour
ICONS=(
  "canned_food     Cn       #c8702a  #ffffff"
  "water_bottle    Wa       #3a8ad0  #ffffff"
  "medkit          +        #eeeeee  #d03a3a"
  "wood            Wd       #8a5a30  #ffffff"
  "stone           St       #7a7468  #ffffff"
  "rifle_rounds    RR       #9a8232  #ffffff"
  "shotgun_shells  SS       #9a3a2a  #ffffff"
  "assault_rifle   AR       #4a5058  #ffffff"
  "pump_shotgun    SG       #4a5058  #ffffff"
  "pistol          P        #4a5058  #ffffff"
  "machete         Mc       #4a5058  #ffffff"
  "axe             Ax       #4a5058  #ffffff"
  "grenade         G        #556b2f  #ffffff"
  "wooden_wall     WW       #9a6a3a  #ffffff"
  "storage_box     SB       #8a6a3f  #ffffff"
  "campfire        Cf       #d05a20  #ffffff"
  "raw_meat        RM       #c04848  #ffffff"
  "cooked_meat     CM       #8a4a28  #ffffff"
  "fuel_can        F        #c03a2a  #ffffff"
  "helmet          H        #5a6a3a  #ffffff"
  "backpack        B        #7a6a48  #ffffff"
  "field_guide     ?        #2a7a7a  #ffffff"
  "death_bag       Bg       #4a3a2a  #ffffff"
)

for row in "${ICONS[@]}"; do
  read -r name letters bg fg <<<"$row"
  size=32
  [ "${#letters}" -eq 1 ] && size=40
  case "$letters" in *W*?|*M*?|?*W*|?*M*) size=27 ;; esac
  # A 2 px darker rim keeps squares apart when they sit side by side in a bar.
  convert -size 64x64 "xc:$bg" \
    -fill none -stroke "rgba(0,0,0,0.35)" -strokewidth 2 -draw "rectangle 1,1 62,62" \
    -stroke none -fill "$fg" -font "$font" -pointsize "$size" -gravity center -annotate +0+1 "$letters" \
    -strip -define png:exclude-chunks=date,time "PNG24:$out/$name.png"
done
echo "make-icons: ${#ICONS[@]} icons in $out"
