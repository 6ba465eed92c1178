#!/bin/bash
# GIF files made by ImageMagick: single images, interlaced ones, many colours and
# animations with transparency, local palettes and every disposal.
source "$(dirname "$0")/lib.sh"
need convert
run convert -size 13x9 gradient:red-blue -colors 16 "$seeds/gradient.gif"
run convert -seed 7 -size 64x48 plasma: -colors 256 "$seeds/plasma.gif"
run convert -seed 3 -size 21x19 plasma: -colors 64 -interlace GIF "$seeds/interlaced.gif"
run convert -size 9x4 pattern:checkerboard -monochrome "$seeds/two-colours.gif"
run convert -size 20x16 xc:none -fill red -draw 'circle 10,8 10,13' \
    \( -size 8x6 xc:blue -repage +4+5 \) \( -size 6x6 xc:green -repage +12+2 -dispose Previous \) \
    \( -size 5x5 xc:white -repage +1+1 -dispose Background \) \( -size 3x3 xc:orange -repage +0+0 \) \
    -loop 0 "$seeds/animation.gif"
