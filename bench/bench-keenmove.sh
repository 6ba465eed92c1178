#!/usr/bin/env bash
# Used-area copy of a disk image holding a FAT32 and an NTFS partition filled to
# about 30 %, beside partclone's device-to-device copy of each partition and a full
# dd of the disk, on the same files (targets preallocated). Ours runs inside the
# booted system (copybench.exe under choice, the files given as its drives:
# unbuffered, as the host opens drives) and reports its own time, without the
# system's start. Rounds are interleaved, every output is checked, every round ends
# with a flush of what it wrote, and each line prints both medians with their
# spread and the ratio (Korvane's time divided by the other tool's: below 1 is
# faster), then the figures of ours.
#
#   bench/bench-keenmove.sh [BUILD_DIR]
#
# KEENMOVE_BENCH_MIB sets the disk size (default 2048, 256 where i386 programs are
# emulated); KEENMOVE_BENCH_DIR where the images go (default bench/out/keenmove).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
bench_name=bench-keenmove
report_name_width=38
report_tool_width=30
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${KEENMOVE_BENCH_MIB:-}" 2048 256
work=${KEENMOVE_BENCH_DIR:-$here/out/keenmove}

require_tools dd sfdisk mkfs.fat mcopy fsck.fat mkntfs ntfscp ntfsfix partclone.fat partclone.ntfs fallocate
require_in_system_copy
[ "$mib" -ge 256 ] || { echo "bench-keenmove: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
two_partition_disk
target=$work/target.img
fat_target=$work/fat32-target.part
ntfs_target=$work/ntfs-target.part
durable_files=("$target" "$fat_target" "$ntfs_target")

run_ours() { in_system_copy keenmove "$source_image" "$target"; }
setup_ours() { spoil_target; }
check_ours() { check_copied_disk; }
self_timed_entries="ours"
# -f 0: no pauses between progress updates, which would otherwise add seconds.
run_partclone_both() {
    partclone.fat -b -f 0 -s "$fat_part" -O "$fat_target" -L "$work/partclone.log" &&
        partclone.ntfs -b -f 0 -s "$ntfs_part" -O "$ntfs_target" -L "$work/partclone.log"
}
setup_partclone_both() {
    dd if=/dev/zero of="$fat_target" bs=512 count=1 conv=notrunc status=none
    dd if=/dev/zero of="$ntfs_target" bs=512 count=1 conv=notrunc status=none
}
# partclone's FAT copy must pass fsck.fat -n; whether its NTFS copy passes
# ntfsfix -n is told in the report.
partclone_ntfs_check=passes
check_partclone_both() {
    fsck.fat -n "$fat_target" >"$work/check.log" 2>&1 ||
        { echo "$bench_name: fsck.fat finds faults in partclone's FAT32 copy:" >&2; cat "$work/check.log" >&2; return 1; }
    ntfsfix -n "$ntfs_target" >"$work/partclone-ntfsfix.log" 2>&1 || partclone_ntfs_check=fails
}
run_dd_full() { dd if="$source_image" of="$target" bs=4M conv=notrunc status=none; }
run_dd_full_direct() { dd if="$source_image" of="$target" bs=4M iflag=direct oflag=direct conv=notrunc status=none; }
setup_dd_full() { spoil_target; }
setup_dd_full_direct() { spoil_target; }
check_dd_full() { cmp -s "$source_image" "$target"; }
check_dd_full_direct() { cmp -s "$source_image" "$target"; }
direct_entries="ours dd_full_direct"

preallocate "$target" "$sectors"
preallocate "$fat_target" "$fat_size"
preallocate "$ntfs_target" "$ntfs_size"
rounds ours partclone_both dd_full dd_full_direct
figures ours
report "used-area copy (in the booted system)" ours partclone_both "partclone.fat + .ntfs -b"
report "used-area copy (in the booted system)" ours dd_full "dd bs=4M (whole disk)"
report "used-area copy, direct I/O" ours dd_full_direct "dd bs=4M i/oflag=direct"
rounds_note
caches_note
echo "(${mib} MiB disk, partitions filled to about 30 %; ours is unbuffered as the host opens drives, partclone and the first dd go through the page cache)"
echo "(checks: our copies pass fsck.fat -n and ntfsfix -n; partclone's FAT32 copy passes fsck.fat -n, its NTFS copy $partclone_ntfs_check ntfsfix -n)"
