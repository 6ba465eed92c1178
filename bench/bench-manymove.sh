#!/usr/bin/env bash
# Used-area copy of one disk image (a FAT32 and an NTFS partition filled to about
# 30 %) to 1, 2 and 4 preallocated targets at once, beside dd piped through tee
# into one dd per target and beside one dd run per target, one after the other,
# every dd unbuffered (iflag/oflag=direct) like ours.
# Ours runs inside the booted system (copybench.exe under choice, the files given
# as its drives: unbuffered, as the host opens drives) and reports its own time,
# without the system's start.
# Rounds are interleaved, every target is checked after every round, and each line
# prints both medians with their spread and the ratio (Korvane's time divided by
# the other's: below 1 is faster), then the figures of ours. Every round ends with a
# flush of what it wrote. The last lines tell how the copy's time grows with the
# number of targets.
#
#   bench/bench-manymove.sh [BUILD_DIR]
#
# MANYMOVE_BENCH_MIB sets the disk size (default 1024, 256 where i386 programs are
# emulated); MANYMOVE_BENCH_DIR where the images go (default bench/out/manymove).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
bench_name=bench-manymove
report_name_width=30
report_tool_width=26
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${MANYMOVE_BENCH_MIB:-}" 1024 256
work=${MANYMOVE_BENCH_DIR:-$here/out/manymove}

require_tools dd tee mkfifo sfdisk mkfs.fat mcopy fsck.fat mkntfs ntfscp ntfsfix fallocate
require_in_system_copy
[ "$mib" -ge 256 ] || { echo "bench-manymove: the disk must have 256 MiB or more" >&2; exit 1; }

mkdir -p "$work"
two_partition_disk
targets=("$work/target-1.img" "$work/target-2.img" "$work/target-3.img" "$work/target-4.img")
durable_files=("${targets[@]}")

# Each round must copy: the boot sectors of both partitions are spoilt on every
# target first.
spoil_targets() { # count
    local target
    for target in "${targets[@]:0:$1}"; do
        spoil_target
    done
}

# Every target's partitions must satisfy fsck.fat -n and ntfsfix -n.
check_targets() { # count
    local target
    for target in "${targets[@]:0:$1}"; do
        check_copied_disk || { echo "$bench_name: (in $target)" >&2; return 1; }
    done
}

# dd reads the source once; tee hands every block to one dd per target.
tee_copy() { # count
    local n=$1 i pids=() fifos=()
    for ((i = 1; i < n; i++)); do
        rm -f "$work/fifo.$i"
        mkfifo "$work/fifo.$i"
        fifos+=("$work/fifo.$i")
        dd if="$work/fifo.$i" of="${targets[$i]}" bs=4M iflag=fullblock oflag=direct conv=notrunc status=none &
        pids+=($!)
    done
    dd if="$source_image" bs=4M iflag=direct status=none | tee "${fifos[@]}" |
        dd of="${targets[0]}" bs=4M iflag=fullblock oflag=direct conv=notrunc status=none
    for i in "${pids[@]}"; do
        wait "$i"
    done
    rm -f "${fifos[@]}"
}

# One whole dd per target, one after the other.
sequential_dd() { # count
    local t
    for t in "${targets[@]:0:$1}"; do
        dd if="$source_image" of="$t" bs=4M iflag=direct oflag=direct conv=notrunc status=none
    done
}

for n in 1 2 4; do
    eval "run_ours_$n() { in_system_targets $n; }"
    eval "setup_ours_$n() { spoil_targets $n; }"
    eval "check_ours_$n() { check_targets $n; }"
    eval "run_tee_$n() { tee_copy $n; }"
    eval "setup_tee_$n() { spoil_targets $n; }"
    eval "check_tee_$n() { check_targets $n; }"
    eval "run_dd_$n() { sequential_dd $n; }"
    eval "setup_dd_$n() { spoil_targets $n; }"
    eval "check_dd_$n() { check_targets $n; }"
done

# The source and the first count targets as the booted system's drives.
in_system_targets() { # count
    local arguments=(--drive "$source_image") target
    for target in "${targets[@]:0:$1}"; do
        arguments+=(--drive "$target")
    done
    in_system_run manymove "${arguments[@]}"
}
self_timed_entries="ours_1 ours_2 ours_4"
direct_entries="ours_1 ours_2 ours_4 tee_2 tee_4 dd_1 dd_2 dd_4"

for t in "${targets[@]}"; do
    rm -f "$t"
    fallocate -l $((sectors * 512)) "$t"
done
rounds ours_1 ours_2 ours_4 tee_2 tee_4 dd_1 dd_2 dd_4
figures ours_1 ours_2 ours_4
report "used-area copy to 1 target" ours_1 dd_1 "dd bs=4M direct (whole disk)"
report "used-area copy to 2 targets" ours_2 tee_2 "dd | tee | 2 x dd"
report "used-area copy to 2 targets" ours_2 dd_2 "2 dd runs one by one"
report "used-area copy to 4 targets" ours_4 tee_4 "dd | tee | 4 x dd"
report "used-area copy to 4 targets" ours_4 dd_4 "4 dd runs one by one"
echo "scaling: 2 targets take $(ratio "$(median_of ours_2)" "$(median_of ours_1)") x the time of 1," \
    "4 targets $(ratio "$(median_of ours_4)" "$(median_of ours_1)") x (goal: well under 2)"
rounds_note
caches_note
echo "(${mib} MiB disk, partitions filled to about 30 %; targets preallocated; ours is unbuffered as the host opens drives, every dd too)"
echo "(checks: every target of every round passes fsck.fat -n and ntfsfix -n)"
