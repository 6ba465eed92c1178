#!/usr/bin/env bash
# Restore of a used-areas image of a disk holding a FAT32 and an NTFS partition
# filled to about 30 %, beside partclone's restore of its own image of each
# partition, onto the same preallocated files. Ours is made once and restored
# inside the booted system (copybench.exe under choice: the image kept on a host
# volume, the target given as its drive, unbuffered as the host opens drives) and
# reports its own time, without the system's start; partclone's images are made
# once with -c. Rounds are interleaved, every restored disk is checked, and the
# line prints both medians with their spread and the ratio (Korvane's time divided
# by partclone's: below 1 is faster), then the figures of ours. Every round ends
# with a flush of what it wrote.
#
#   bench/bench-imagerestore.sh [BUILD_DIR]
#
# IMAGE_BENCH_MIB sets the disk size (default 2048, 256 where i386 programs are
# emulated); IMAGE_BENCH_DIR where the files go (default bench/out/image).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
bench_name=bench-imagerestore
report_name_width=38
report_tool_width=30
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${IMAGE_BENCH_MIB:-}" 2048 256
work=${IMAGE_BENCH_DIR:-$here/out/image}

require_tools dd sfdisk mkfs.fat mcopy fsck.fat mkntfs ntfscp ntfsfix partclone.fat partclone.ntfs fallocate
require_in_system_copy
[ "$mib" -ge 256 ] || { echo "$bench_name: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
two_partition_disk
target=$work/target.img
fat_target=$work/fat32-target.part
ntfs_target=$work/ntfs-target.part
copybench_volume=$work/volume
fat_image=$work/fat32.pc
ntfs_image=$work/ntfs.pc
durable_files=("$target" "$fat_target" "$ntfs_target")

echo "making the images: ours in the booted system, partclone's with -c"
rm -rf "$copybench_volume"
mkdir -p "$copybench_volume"
in_system_copy imagecreate "$source_image" >"$work/create.log" 2>&1 ||
    { echo "$bench_name: our image was not made:" >&2; cat "$work/create.log" >&2; exit 1; }
partclone.fat -c -f 0 -s "$fat_part" -O "$fat_image" -L "$work/partclone.log" >/dev/null 2>&1
partclone.ntfs -c -f 0 -s "$ntfs_part" -O "$ntfs_image" -L "$work/partclone.log" >/dev/null 2>&1

run_ours() { in_system_copy imagerestore "$target"; }
setup_ours() { spoil_target; }
# The table as sfdisk reads it, and both partitions clean.
check_ours() {
    [ "$(sfdisk --json "$target" | grep -v '"device"\|"node"')" = "$(sfdisk --json "$source_image" | grep -v '"device"\|"node"')" ] ||
        { echo "$bench_name: the restored partition table differs" >&2; return 1; }
    check_copied_disk
}
self_timed_entries="ours"
run_partclone_both() {
    partclone.fat -r -f 0 -s "$fat_image" -O "$fat_target" -L "$work/partclone.log" &&
        partclone.ntfs -r -f 0 -s "$ntfs_image" -O "$ntfs_target" -L "$work/partclone.log"
}
setup_partclone_both() {
    dd if=/dev/zero of="$fat_target" bs=512 count=1 conv=notrunc status=none
    dd if=/dev/zero of="$ntfs_target" bs=512 count=1 conv=notrunc status=none
}
partclone_ntfs_check=passes
check_partclone_both() {
    fsck.fat -n "$fat_target" >"$work/check.log" 2>&1 ||
        { echo "$bench_name: fsck.fat finds faults in partclone's FAT32 restore:" >&2; cat "$work/check.log" >&2; return 1; }
    ntfsfix -n "$ntfs_target" >"$work/partclone-ntfsfix.log" 2>&1 || partclone_ntfs_check=fails
}

preallocate "$target" "$sectors"
preallocate "$fat_target" "$fat_size"
preallocate "$ntfs_target" "$ntfs_size"
rounds ours partclone_both
figures ours
report "image restore (in the booted system)" ours partclone_both "partclone.fat + .ntfs -r"
rounds_note
caches_note
echo "(${mib} MiB disk, partitions filled to about 30 %; ours is unbuffered as the host opens drives, partclone goes through the page cache)"
echo "(checks: our restores have the source's table and pass fsck.fat -n and ntfsfix -n; partclone's FAT32 restore passes fsck.fat -n, its NTFS restore $partclone_ntfs_check ntfsfix -n)"
