#!/bin/bash
# Drives with partition tables written by sfdisk and file systems by mkfs.fat and
# mkntfs, as the partition-table fuzz targets read them: a u32 block count, the
# target's option bytes, then records of the sectors that hold anything.
#   partition-tables.sh DIRECTORY table|mbr|planner
# planner: one drive more, with a whole NTFS volume after a FAT12 one, and the
# used-area plan target's options.
source "$(dirname "$0")/lib.sh"
frame=$1
need sfdisk mkfs.fat truncate cmp

# drive NAME SIZE TABLE: a sparse image with the sfdisk script TABLE.
drive() {
    rm -f "$work/$1"
    truncate -s "$2" "$work/$1"
    [ -z "$3" ] || run sfdisk -q --no-reread --no-tell-kernel "$work/$1" <<<"$3"
}

# fat IMAGE START FAT-BITS SECTORS: a file system in the partition at START.
fat() { run mkfs.fat --invariant -S 512 -s 1 --offset="$2" -F "$3" "$work/$1" $(($4 / 2)); }

drive primaries 8M 'label: dos
start=63, size=9153, type=6, bootable
start=9216, size=1024, type=1
start=10240, size=6144, type=83'
fat primaries 63 16 9153
fat primaries 9216 12 1024

drive logicals 6M 'label: dos
start=2048, size=2048, type=c
start=4096, size=8192, type=f
start=4160, size=1024, type=b
start=5248, size=4096, type=7
start=9408, size=2880, type=82'
fat logicals 2048 32 2048
fat logicals 4160 12 1024
# Only the boot sector of an NTFS volume: the tables' code reads no more of it.
if command -v mkntfs >/dev/null 2>&1; then
    truncate -s 2M "$work/ntfs"
    if mkntfs -q -F -f -s 512 -p 5248 -H 255 -S 63 "$work/ntfs" >/dev/null 2>&1; then
        dd if="$work/ntfs" of="$work/logicals" bs=512 count=1 seek=5248 conv=notrunc status=none
    fi
fi

drive gpt 4M 'label: gpt
first-lba: 34
start=34, size=2014, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="data"
start=2048, size=4096, type=0FC63DAF-8372-4D11-9DE4-F0C62D99E25D
start=6144, size=1024, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B'
fat gpt 34 12 2014

drive superfloppy 1440K ''
run mkfs.fat --invariant -S 512 -F 12 "$work/superfloppy"

images="primaries logicals gpt superfloppy"
option_set="0 5 0x1b"
if [ "$frame" = planner ]; then
    need mkntfs dd
    drive mixed 3200K 'label: dos
start=63, size=2000, type=1
start=2100, size=4096, type=7'
    fat mixed 63 12 2000
    truncate -s 2M "$work/ntfs"
    run mkntfs -q -F -f -s 512 -p 2100 -H 255 -S 63 "$work/ntfs"
    run dd if="$work/ntfs" of="$work/mixed" bs=512 seek=2100 conv=notrunc status=none
    images=mixed
    # Resize and verify; two targets, every block, verify.
    option_set="0x06 0x0d"
fi
for image in $images; do
    # The records once per drive: they are the slow part.
    sector_records "$work/$image" >"$work/$image.records"
    for options in $option_set; do
        {
            le32 "$(sectors "$work/$image")"
            if [ "$frame" = mbr ]; then
                # Options record (requests, new type, size, CHS mode and layouts),
                # then the control byte.
                u8 "$options"
                le32 0x0c
                le32 $(($(sectors "$work/$image") / 2))
                u8 $((options % 6))
                zeros 14
                u8 $((options & 3))
            else
                u8 "$options"
            fi
            cat "$work/$image.records"
        } >"$seeds/$image-$options"
    done
done
