#!/usr/bin/env bash
# Used-area copy of one disk image (a FAT32 and an NTFS partition filled to about
# 30 %) to 1, 2 and 4 preallocated targets at once, beside dd piped through tee
# into one dd per target and beside one dd run per target, one after the other.
# Rounds are interleaved, every target is checked after every round, and each line
# prints both medians with their spread and the ratio (Korvane's time divided by
# the other's: below 1 is faster). The last lines tell how the copy's time grows
# with the number of targets.
#
#   bench/bench-manymove.sh [BUILD_DIR]
#
# MANYMOVE_BENCH_MIB sets the disk size (default 1024); MANYMOVE_BENCH_DIR where
# the images go (default bench/out/manymove).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/copyengine/keenmove/tests/keenmove_driver
mib=${MANYMOVE_BENCH_MIB:-1024}
work=${MANYMOVE_BENCH_DIR:-$here/out/manymove}
runs=5
bench_name=bench-manymove
report_name_width=30
report_tool_width=26
# shellcheck source=lib.sh
. "$here/lib.sh"

require_tools dd tee mkfifo sfdisk mkfs.fat mcopy fsck.fat mkntfs ntfscp ntfsfix fallocate
[ -x "$driver" ] || { echo "bench-manymove: no $driver (build the host tree first)" >&2; exit 1; }
[ "$mib" -ge 256 ] || { echo "bench-manymove: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
source_image=$work/source.img
sectors=$((mib * 2048))
fat_start=2048
fat_size=$((sectors / 2 - fat_start))
ntfs_start=$((fat_start + fat_size))
ntfs_size=$((sectors - 2048 - ntfs_start))
stamp="$mib $fat_start $fat_size $ntfs_start $ntfs_size"
targets=("$work/target-1.img" "$work/target-2.img" "$work/target-3.img" "$work/target-4.img")

# A partition image filled with random files of 16 MiB and less up to about 30 %.
make_partition() { # fat32|ntfs, image, sectors, hidden sectors
    local kind=$1 image=$2 size=$3 hidden=$4 budget=$(($3 * 512 * 3 / 10)) i=0 bytes
    rm -f "$image"
    truncate -s $((size * 512)) "$image"
    if [ "$kind" = fat32 ]; then
        mkfs.fat -F 32 -h "$hidden" "$image" >/dev/null
    else
        mkntfs -F -Q -q -s 512 -c 4096 -p "$hidden" -H 255 -S 63 "$image" 2>/dev/null
    fi
    while [ "$budget" -gt 0 ]; do
        bytes=$((16 * 1048576))
        [ "$bytes" -gt "$budget" ] && bytes=$budget
        head -c "$bytes" /dev/urandom > "$work/file.bin"
        if [ "$kind" = fat32 ]; then
            mcopy -i "$image" "$work/file.bin" "::/file$i.bin"
        else
            ntfscp -q "$image" "$work/file.bin" "file$i.bin"
        fi
        budget=$((budget - bytes))
        i=$((i + 1))
    done
    rm -f "$work/file.bin"
}

make_source() {
    echo "making a ${mib} MiB disk image with a FAT32 and an NTFS partition, each filled to about 30 %"
    rm -f "$source_image"
    truncate -s $((sectors * 512)) "$source_image"
    printf 'label: dos\nunit: sectors\n\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\n' \
        "$fat_start" "$fat_size" "$ntfs_start" "$ntfs_size" | sfdisk -q "$source_image"
    make_partition fat32 "$work/part.img" "$fat_size" "$fat_start"
    dd if="$work/part.img" of="$source_image" bs=1M seek=$((fat_start * 512)) oflag=seek_bytes conv=notrunc status=none
    make_partition ntfs "$work/part.img" "$ntfs_size" "$ntfs_start"
    dd if="$work/part.img" of="$source_image" bs=1M seek=$((ntfs_start * 512)) oflag=seek_bytes conv=notrunc status=none
    rm -f "$work/part.img"
    echo "$stamp" > "$work/source.stamp"
}

if [ ! -f "$source_image" ] || [ ! -f "$work/source.stamp" ] || [ "$(cat "$work/source.stamp")" != "$stamp" ]; then
    make_source
fi

# Each round must copy: the boot sectors of both partitions are spoilt on every
# target first.
spoil_targets() { # count
    local t
    for t in "${targets[@]:0:$1}"; do
        dd if=/dev/zero of="$t" bs=512 seek="$fat_start" count=1 conv=notrunc status=none
        dd if=/dev/zero of="$t" bs=512 seek="$ntfs_start" count=1 conv=notrunc status=none
    done
}

# Every target's partitions must satisfy fsck.fat -n and ntfsfix -n.
check_targets() { # count
    local t
    for t in "${targets[@]:0:$1}"; do
        dd if="$t" of="$work/check.part" bs=1M skip=$((fat_start * 512)) count=$((fat_size * 512)) \
            iflag=skip_bytes,count_bytes status=none
        fsck.fat -n "$work/check.part" >"$work/check.log" 2>&1 ||
            { echo "$bench_name: fsck.fat finds faults in $t:" >&2; cat "$work/check.log" >&2; return 1; }
        dd if="$t" of="$work/check.part" bs=1M skip=$((ntfs_start * 512)) count=$((ntfs_size * 512)) \
            iflag=skip_bytes,count_bytes status=none
        ntfsfix -n "$work/check.part" >"$work/check.log" 2>&1 ||
            { echo "$bench_name: ntfsfix finds faults in $t:" >&2; cat "$work/check.log" >&2; return 1; }
    done
    rm -f "$work/check.part"
}

# dd reads the source once; tee hands every block to one dd per target.
tee_copy() { # count
    local n=$1 i pids=() fifos=()
    for ((i = 1; i < n; i++)); do
        rm -f "$work/fifo.$i"
        mkfifo "$work/fifo.$i"
        fifos+=("$work/fifo.$i")
        dd if="$work/fifo.$i" of="${targets[$i]}" bs=4M iflag=fullblock conv=notrunc status=none &
        pids+=($!)
    done
    dd if="$source_image" bs=4M status=none | tee "${fifos[@]}" |
        dd of="${targets[0]}" bs=4M iflag=fullblock conv=notrunc status=none
    for i in "${pids[@]}"; do
        wait "$i"
    done
    rm -f "${fifos[@]}"
}

# One whole dd per target, one after the other.
sequential_dd() { # count
    local t
    for t in "${targets[@]:0:$1}"; do
        dd if="$source_image" of="$t" bs=4M conv=notrunc status=none
    done
}

for n in 1 2 4; do
    eval "run_ours_$n() { \"\$driver\" --multi \"\$source_image\" \"\${targets[@]:0:$n}\"; }"
    eval "setup_ours_$n() { spoil_targets $n; }"
    eval "check_ours_$n() { check_targets $n; }"
    eval "run_tee_$n() { tee_copy $n; }"
    eval "setup_tee_$n() { spoil_targets $n; }"
    eval "check_tee_$n() { check_targets $n; }"
    eval "run_dd_$n() { sequential_dd $n; }"
    eval "setup_dd_$n() { spoil_targets $n; }"
    eval "check_dd_$n() { check_targets $n; }"
done

for t in "${targets[@]}"; do
    rm -f "$t"
    fallocate -l $((sectors * 512)) "$t"
done
rounds ours_1 ours_2 ours_4 tee_2 tee_4 dd_1 dd_2 dd_4
report "used-area copy to 1 target" ours_1 dd_1 "dd bs=4M (whole disk)"
report "used-area copy to 2 targets" ours_2 tee_2 "dd | tee | 2 x dd"
report "used-area copy to 2 targets" ours_2 dd_2 "2 dd runs one by one"
report "used-area copy to 4 targets" ours_4 tee_4 "dd | tee | 4 x dd"
report "used-area copy to 4 targets" ours_4 dd_4 "4 dd runs one by one"
echo "scaling: 2 targets take $(ratio "$(median_of ours_2)" "$(median_of ours_1)") x the time of 1," \
    "4 targets $(ratio "$(median_of ours_4)" "$(median_of ours_1)") x (goal: well under 2)"
rounds_note
echo "(${mib} MiB disk, partitions filled to about 30 %; targets preallocated; the used-area copies run on the test image devices)"
echo "(checks: every target of every round passes fsck.fat -n and ntfsfix -n)"
