#!/usr/bin/env bash
# Image creation of the used-area benchmark's disk (a FAT32 and an NTFS partition
# filled to about 30 %) beside partclone's image of each partition (-c), neither
# compressed. Ours runs inside the booted system (copybench.exe under choice: the
# disk is its drive, a directory its host volume C:), writes a used-area image
# without verify and reports its own time, without the system's start; it then
# reads the image back, untimed, and compares every block it holds with the disk.
# partclone's images must end with exit status 0 and pass partclone.chkimg. Image
# files are not preallocated on either side: their sizes are not known before, and
# partclone truncates its output. Rounds are interleaved; each line prints both
# medians with their spread and the ratio (Korvane's divided by partclone's: below
# 1 is faster or smaller), then the figures of ours. Every round ends with a flush
# of what it wrote.
#
#   bench/bench-imaging.sh [BUILD_DIR]
#
# IMAGING_BENCH_MIB sets the disk size (default 2048, 256 where i386 programs are
# emulated); IMAGING_BENCH_DIR where the disk and the images go (default
# bench/out/imaging).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
bench_name=bench-imaging
report_name_width=34
report_tool_width=26
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${IMAGING_BENCH_MIB:-}" 2048 256
work=${IMAGING_BENCH_DIR:-$here/out/imaging}

require_tools sfdisk mkfs.fat mcopy mkntfs ntfscp partclone.fat partclone.ntfs partclone.chkimg du
require_in_system_copy
[ "$mib" -ge 256 ] || { echo "bench-imaging: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
two_partition_disk
volume=$work/volume
our_image="$volume/Korvane Images/copybench.img"
fat_image=$work/fat32.pcl
ntfs_image=$work/ntfs.pcl
mkdir -p "$volume"
durable_files=("$volume" "$fat_image" "$ntfs_image")

# Bytes of a file or of every file under a directory.
bytes_of() { du -sb --apparent-size "$@" | awk '{ total += $1 } END { print total + 0 }'; }

run_ours() { in_system_run image --drive "$source_image" --volume "$volume"; }
# An image of the name is refused: the last round's goes first.
setup_ours() { rm -rf "$volume/Korvane Images"; }
check_ours() {
    [ -f "$our_image/copybench.img" ] || { echo "$bench_name: no header file in $our_image" >&2; return 1; }
    # Every block the streams record was read back, none differs, nothing failed.
    awk '/^copybench: image / { for (i = 2; i < NF; ++i) v[$i] = $(i + 1); seen = 1 }
         END { exit !(seen && v["checked"] > 0 && v["checked"] == v["stored"] && v["differing"] == 0 &&
                      v["read-errors"] == 0 && v["write-errors"] == 0) }' "$work/last.log" ||
        { echo "$bench_name: our image does not read back equal to the disk:" >&2; cat "$work/last.log" >&2; return 1; }
    bytes_of "$our_image" >> "$work/sizes.ours"
}
self_timed_entries="ours"
direct_entries="ours"

# -f 0: no pauses between progress updates, which would otherwise add seconds.
run_partclone_both() {
    partclone.fat -c -f 0 -s "$fat_part" -O "$fat_image" -L "$work/partclone.log" &&
        partclone.ntfs -c -f 0 -s "$ntfs_part" -O "$ntfs_image" -L "$work/partclone.log"
}
setup_partclone_both() { rm -f "$fat_image" "$ntfs_image"; }
check_partclone_both() {
    local image
    for image in "$fat_image" "$ntfs_image"; do
        partclone.chkimg -s "$image" -L "$work/chkimg.log" >"$work/check.log" 2>&1 ||
            { echo "$bench_name: partclone.chkimg finds faults in $image:" >&2; cat "$work/check.log" >&2; return 1; }
    done
    bytes_of "$fat_image" "$ntfs_image" >> "$work/sizes.partclone_both"
}

: > "$work/sizes.ours"
: > "$work/sizes.partclone_both"
rounds ours partclone_both
figures ours
report "image creation (in the booted system)" ours partclone_both "partclone.fat + .ntfs -c"
our_bytes=$(sort -n "$work/sizes.ours" | tail -n 1)
their_bytes=$(sort -n "$work/sizes.partclone_both" | tail -n 1)
printf "%-${report_name_width}s korvane %12d bytes   %-${report_tool_width}s %12d bytes   ratio %s\n" \
    "image size" "$our_bytes" "partclone.fat + .ntfs -c" "$their_bytes" "$(ratio "$our_bytes" "$their_bytes")"
rounds_note
caches_note
echo "(${mib} MiB disk, partitions filled to about 30 %; ours images the whole disk (table, gaps and both partitions), partclone each partition; ours reads unbuffered as the host opens drives, partclone through the page cache)"
echo "(checks: our image reads back block for block equal to the disk; partclone exits with 0 and its images pass partclone.chkimg; sizes are the largest of the rounds)"
