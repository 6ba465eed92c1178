#!/bin/bash
# What the engine's image writer stores (headers, stream descriptors, block
# streams), written by the build's korvane-image-seeds in the image targets' form.
#   image-files.sh DIRECTORY WRITER headers|descriptors|streams
source "$(dirname "$0")/lib.sh"
[ -x "$1" ] || unseeded "no image seed writer at $1"
run host_program "$1" "$2" "$seeds"
