#!/usr/bin/env bash
# Draws the Tolmir Motion logo (resources/logo180.gif, 180 x 180): a forward-leaning "T" inside a
# ring, with two arcs trailing on the left that suggest movement.
# Needs ImageMagick's `convert` and awk. Writes into the repository's resources/ folder unless an
# output path is given. After changing the logo, run tools/make_startup_picture.py so that the
# terminal's start-up picture follows it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/resources/logo180.gif}

navy='#1d3557'
orange='#e76f2a'
steel='#5b8db8'

# Points of an arc around the logo's centre (90, 90) as an MVG polyline: radius, first and last
# angle in degrees (clockwise from the positive x axis, since y grows downwards). A polyline is
# used because ImageMagick 6 closes a stroked open path with a chord.
arc_points() {
  awk -v r="$1" -v a0="$2" -v a1="$3" 'BEGIN {
    steps = 24
    for (i = 0; i <= steps; i++) {
      a = (a0 + (a1 - a0) * i / steps) * 3.14159265358979 / 180
      printf "%.1f,%.1f ", 90 + r * cos(a), 90 + r * sin(a)
    }
  }'
}

convert -size 180x180 xc:white \
  -fill none -stroke "$navy" -strokewidth 12 \
  -draw 'circle 90,90 90,28' \
  -stroke "$steel" -strokewidth 7 \
  -draw "stroke-linecap round stroke-linejoin round polyline $(arc_points 76 145 215)" \
  -draw "stroke-linecap round stroke-linejoin round polyline $(arc_points 85 160 200)" \
  -stroke none -fill "$orange" \
  -draw 'polygon 59,56 133,56 129,76 55,76' \
  -draw 'polygon 85,76 105,76 94,130 74,130' \
  -colors 32 "$out"

echo "wrote $out"

# The desktop menu's icon: the same logo as PNG in a standard icon size.
icon=$(dirname "$out")/tolmirlogger.png
convert "$out" -resize 128x128 PNG32:"$icon"
echo "wrote $icon"
