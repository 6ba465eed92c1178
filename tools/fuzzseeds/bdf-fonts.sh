#!/bin/bash
# X bitmap fonts in the text form the font converter reads: pcf2bdf over a few of
# the machine's 75 dpi fonts (a proportional and a fixed-width face), each whole
# and cut to its first glyphs, so that the fuzz target also starts from small inputs.
#   bdf-fonts.sh DIRECTORY
source "$(dirname "$0")/lib.sh"
need pcf2bdf gzip awk
fonts=/usr/share/fonts/X11/75dpi

for font in helvR08 courB10; do
    source="$fonts/$font-ISO8859-1.pcf.gz"
    [ -r "$source" ] || unseeded "$source is missing (package xfonts-75dpi)"
    gzip -dc "$source" >"$work/$font.pcf"
    run pcf2bdf -o "$work/$font.bdf" "$work/$font.pcf"
    cp "$work/$font.bdf" "$seeds/$font.bdf"
    for glyphs in 1 4; do
        # The header, the count of glyphs told anew, the first glyphs, the end.
        awk -v keep="$glyphs" '
            /^CHARS / { print "CHARS " keep; next }
            /^STARTCHAR / { started++ }
            started > keep { next }
            { print }
            /^ENDCHAR/ && started == keep { print "ENDFONT"; exit }
        ' "$work/$font.bdf" >"$seeds/$font-$glyphs.bdf"
    done
done
