#!/bin/bash
# What the engine's image writer stores (headers, stream descriptors, block
# streams, image directories), written by the build's korvane-image-seeds in the
# image targets' form.
#   image-files.sh DIRECTORY WRITER headers|descriptors|streams|directories|restores
# restores: images that the image-creating task makes of small drives built here
# (sfdisk, mkfs.fat, mtools, mkntfs), whole and damaged.
source "$(dirname "$0")/lib.sh"
[ -x "$1" ] || unseeded "no image seed writer at $1"
drives=()
if [ "$2" = restores ]; then
    need sfdisk mkfs.fat mcopy mkntfs truncate dd
    export MTOOLS_SKIP_CHECK=1
    printf 'text of a file\r\n' >"$work/short.txt"
    head -c 40000 /dev/urandom >"$work/random.bin"
    # fat IMAGE START FAT-BITS SECTORS: a file system with two files in the partition at START.
    fat() {
        run mkfs.fat --invariant -S 512 -s 1 --offset="$2" -F "$3" "$work/$1" $(($4 / 2))
        run mcopy -i "$work/$1@@$(($2 * 512))" "$work/short.txt" ::/README.TXT
        run mcopy -i "$work/$1@@$(($2 * 512))" "$work/random.bin" ::/DATA.BIN
    }
    # Two FAT12 partitions with a gap between them.
    truncate -s $((3300 * 512)) "$work/small.img"
    run sfdisk -q --no-reread --no-tell-kernel "$work/small.img" <<<'label: dos
start=63, size=2048, type=1
start=2200, size=1024, type=1'
    fat small.img 63 12 2048
    fat small.img 2200 12 1024
    # FAT12, then NTFS.
    truncate -s $((6400 * 512)) "$work/mixed.img"
    run sfdisk -q --no-reread --no-tell-kernel "$work/mixed.img" <<<'label: dos
start=63, size=2000, type=1
start=2100, size=4096, type=7'
    fat mixed.img 63 12 2000
    truncate -s $((4096 * 512)) "$work/ntfs.img"
    run mkntfs -q -F -f -s 512 -p 2100 -H 255 -S 63 "$work/ntfs.img"
    run dd if="$work/ntfs.img" of="$work/mixed.img" bs=512 seek=2100 conv=notrunc status=none
    # A FAT12 floppy without a table.
    truncate -s 1440K "$work/floppy.img"
    fat floppy.img 0 12 2880
    drives=("$work/small.img" "$work/mixed.img" "$work/floppy.img")
fi
run host_program "$1" "$2" "$seeds" "${drives[@]}"
