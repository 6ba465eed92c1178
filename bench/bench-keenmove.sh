#!/usr/bin/env bash
# Used-area copy of a disk image holding a FAT32 and an NTFS partition filled to
# about 30 %, beside partclone's device-to-device copy of each partition and a full
# dd of the disk, on the same files (targets preallocated). Prints the median of
# five runs of each and the ratios (Korvane's time divided by the other tool's:
# below 1 is faster).
#
#   bench/bench-keenmove.sh [BUILD_DIR]
#
# KEENMOVE_BENCH_MIB sets the disk size (default 2048); KEENMOVE_BENCH_DIR where
# the images go (default bench/out/keenmove).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/copyengine/keenmove/tests/keenmove_driver
mib=${KEENMOVE_BENCH_MIB:-2048}
work=${KEENMOVE_BENCH_DIR:-$here/out/keenmove}
runs=5
bench_name=bench-keenmove
report_name_width=34
report_tool_width=30
# shellcheck source=lib.sh
. "$here/lib.sh"

require_tools dd sfdisk mkfs.fat mcopy fsck.fat mkntfs ntfscp ntfsfix partclone.fat partclone.ntfs fallocate
[ -x "$driver" ] || { echo "bench-keenmove: no $driver (build the host tree first)" >&2; exit 1; }
[ "$mib" -ge 256 ] || { echo "bench-keenmove: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
source_image=$work/source.img
fat_part=$work/fat32.part
ntfs_part=$work/ntfs.part
target=$work/target.img
fat_target=$work/fat32-target.part
ntfs_target=$work/ntfs-target.part
sectors=$((mib * 2048))
# The FAT32 partition from 1 MiB over half the disk, the NTFS one after it up to
# 1 MiB before the end.
fat_start=2048
fat_size=$((sectors / 2 - fat_start))
ntfs_start=$((fat_start + fat_size))
ntfs_size=$((sectors - 2048 - ntfs_start))
stamp="$mib $fat_start $fat_size $ntfs_start $ntfs_size"

# Random files of 16 MiB and less until about 30 % of the partition is used.
fill_files() { # directory, partition sectors
    local dir=$1 budget=$(($2 * 512 * 3 / 10)) i=0 size
    rm -rf "$dir"
    mkdir -p "$dir"
    while [ "$budget" -gt 0 ]; do
        size=$((16 * 1048576))
        [ "$size" -gt "$budget" ] && size=$budget
        head -c "$size" /dev/urandom > "$dir/file$i.bin"
        budget=$((budget - size))
        i=$((i + 1))
    done
}

make_source() {
    echo "making a ${mib} MiB disk image with a FAT32 and an NTFS partition, each filled to about 30 %"
    rm -f "$source_image" "$fat_part" "$ntfs_part"
    truncate -s $((sectors * 512)) "$source_image"
    printf 'label: dos\nunit: sectors\n\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\n' \
        "$fat_start" "$fat_size" "$ntfs_start" "$ntfs_size" | sfdisk -q "$source_image"

    truncate -s $((fat_size * 512)) "$fat_part"
    mkfs.fat -F 32 -h "$fat_start" "$fat_part" >/dev/null
    fill_files "$work/files" "$fat_size"
    mcopy -s -i "$fat_part" "$work/files" ::/data

    truncate -s $((ntfs_size * 512)) "$ntfs_part"
    mkntfs -F -Q -q -s 512 -c 4096 -p "$ntfs_start" -H 255 -S 63 "$ntfs_part" 2>/dev/null
    fill_files "$work/files" "$ntfs_size"
    for file in "$work"/files/*; do
        ntfscp -q "$ntfs_part" "$file" "$(basename "$file")"
    done
    rm -rf "$work/files"

    dd if="$fat_part" of="$source_image" bs=1M seek=$((fat_start * 512)) oflag=seek_bytes conv=notrunc status=none
    dd if="$ntfs_part" of="$source_image" bs=1M seek=$((ntfs_start * 512)) oflag=seek_bytes conv=notrunc status=none
    echo "$stamp" > "$work/source.stamp"
}

if [ ! -f "$source_image" ] || [ ! -f "$work/source.stamp" ] || [ "$(cat "$work/source.stamp")" != "$stamp" ]; then
    make_source
fi

preallocate() { # file, sectors
    rm -f "$1"
    fallocate -l $(($2 * 512)) "$1"
}

ours() { "$driver" "$source_image" "$target"; }
# -f 0: no pauses between progress updates, which would otherwise add seconds.
partclone_both() {
    partclone.fat -b -f 0 -s "$fat_part" -O "$fat_target" -L "$work/partclone.log" &&
        partclone.ntfs -b -f 0 -s "$ntfs_part" -O "$ntfs_target" -L "$work/partclone.log"
}
dd_full() { dd if="$source_image" of="$target" bs=4M conv=notrunc status=none; }

# One untimed copy onto fresh targets must give volumes that the checkers accept;
# the timed runs then overwrite the same preallocated targets.
preallocate "$target" "$sectors"
seconds ours >/dev/null
dd if="$target" of="$work/check.part" bs=512 skip="$fat_start" count="$fat_size" status=none
fsck.fat -n "$work/check.part" >"$work/check.log" 2>&1 ||
    { echo "bench-keenmove: fsck.fat finds faults in the copied FAT32 partition:" >&2; cat "$work/check.log" >&2; exit 1; }
dd if="$target" of="$work/check.part" bs=512 skip="$ntfs_start" count="$ntfs_size" status=none
ntfsfix -n "$work/check.part" >"$work/check.log" 2>&1 ||
    { echo "bench-keenmove: ntfsfix finds faults in the copied NTFS partition:" >&2; cat "$work/check.log" >&2; exit 1; }
rm -f "$work/check.part"
t_ours=$(median : ours)

preallocate "$fat_target" "$fat_size"
preallocate "$ntfs_target" "$ntfs_size"
t_partclone=$(median : partclone_both)
t_dd=$(median : dd_full)

report "used-area copy of the disk" "$t_ours" "$t_partclone" "partclone.fat + .ntfs -b"
report "used-area copy of the disk" "$t_ours" "$t_dd" "dd bs=4M (whole disk)"
echo "($runs runs each, median; ${mib} MiB disk, partitions filled to about 30 %; ratio = korvane / other)"
