#!/bin/bash
# The PE32 images of the system build, as mingw's strip leaves them without their
# debugging sections (the loaders read none of those); the large ones are left out.
#   pe-images.sh DIRECTORY IMAGE-DIRECTORY
source "$(dirname "$0")/lib.sh"
images=$1
strip=i686-w64-mingw32-strip
need "$strip"
for image in "$images"/*.dll "$images"/*.exe "$images"/*.srv; do
    [ -f "$image" ] || continue
    run "$strip" -o "$work/stripped" "$image"
    [ "$(stat -c %s "$work/stripped")" -le 98304 ] && cp "$work/stripped" "$seeds/$(basename "$image")"
done
[ -n "$(ls "$seeds")" ] || unseeded "no images in $images"
