#!/bin/bash
# Makes one ".fnt" font from a compressed X bitmap font of the system's packages.
#   make-font.sh CONVERTER SOURCE.pcf.gz OUTPUT.fnt [BDF-COPY]
# The text form the converter reads comes from pcf2bdf; BDF-COPY keeps it for the tests.
set -euo pipefail
converter=$1 source=$2 output=$3 copy=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gzip -dc "$source" >"$work/font.pcf"
pcf2bdf -o "$work/font.bdf" "$work/font.pcf"
${KORVANE_HOST_EMULATOR:+"$KORVANE_HOST_EMULATOR"} "$converter" "$work/font.bdf" "$work/font.fnt"
[ -z "$copy" ] || cp "$work/font.bdf" "$copy"
mv "$work/font.fnt" "$output"
