#!/bin/bash
# The system's fonts, as the build made them from the machine's X bitmap fonts.
#   fonts.sh DIRECTORY FONT-DIRECTORY
source "$(dirname "$0")/lib.sh"
ls "$1"/*.fnt >/dev/null 2>&1 || unseeded "no fonts in $1"
cp "$1"/*.fnt "$seeds"/
