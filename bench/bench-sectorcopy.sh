#!/usr/bin/env bash
# Whole-disk copy of an image file with the sector copy task, beside dd and
# ddrescue on the same files; and a rescue run beside ddrescue's test mode on the
# same fault map. The copy lines run the copy inside the booted system
# (copybench.exe under choice, the files given as its drives: unbuffered, as the
# host opens drives), configured as the application configures it with its default
# options (contiguous transfer memory: chunks of the platform's transfer limit),
# and once more with option 4 off (chunks of the whole transfer buffer in heap
# memory). The host path line runs the same task with the default options outside
# the booted system, straight on the host drive functions (sectorcopy_driver
# --host); the rescue line runs it there with Carefetch, where the fault map can
# make reads of the source fail. Rounds are interleaved, every output is checked,
# and each line prints both medians with their spread and the ratio (Korvane's time
# divided by the other tool's: below 1 is faster), then the figures of ours. The
# booted system's copies report their own time, without the system's start.
#
#   bench/bench-sectorcopy.sh [BUILD_DIR]
#
# SECTORCOPY_BENCH_MIB sets the image size (default 2048 on either kind of machine:
# half random data, half zeros; emulated, the copy still takes seconds, and its
# figures per GiB then spread the copy's start over as many bytes as a native run);
# SECTORCOPY_BENCH_DIR where the images go (default bench/out/sectorcopy).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/copyengine/sectorcopy/tests/sectorcopy_driver
bench_name=bench-sectorcopy
report_name_width=44
report_tool_width=24
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${SECTORCOPY_BENCH_MIB:-}" 2048 2048
work=${SECTORCOPY_BENCH_DIR:-$here/out/sectorcopy}

require_tools dd ddrescue cmp fallocate
[ -x "$driver" ] || { echo "bench-sectorcopy: no $driver (build the host tree first)" >&2; exit 1; }
require_in_system_copy
[ "$mib" -ge 64 ] && [ $((mib % 2)) -eq 0 ] || { echo "bench-sectorcopy: the size must be an even number of MiB, 64 or more" >&2; exit 1; }

mkdir -p "$work"
source_image=$work/source.img
target=$work/target.img
rescue_map=$work/faults.map
bytes=$((mib * 1048576))
blocks=$((bytes / 512))

half_random_source

fresh_target() {
    rm -f "$target"
    fallocate -l "$bytes" "$target"
}
fresh_target
durable_files=("$target")

copied() { cmp -s "$source_image" "$target"; }

run_ours_direct() { in_system_copy sectorcopy "$source_image" "$target"; }
run_ours_heap() { in_system_copy sectorcopy-heap "$source_image" "$target"; }
# The same task outside the booted system, straight on the host drive functions:
# what the disk request messages of the booted system add shows beside it.
run_ours_host_path() { "$driver" --rushmove --host --contiguous "$source_image" "$target"; }
self_timed_entries="ours_direct ours_heap"
run_dd_direct() { dd if="$source_image" of="$target" bs=4M iflag=direct oflag=direct conv=notrunc status=none; }
run_ddrescue_direct() { rm -f "$work/copy.map"; ddrescue -q -d -D "$source_image" "$target" "$work/copy.map"; }
for entry in ours_direct ours_heap ours_host_path dd_direct ddrescue_direct; do
    eval "check_$entry() { copied; }"
    # Each round must copy: the target is spoilt first.
    eval "setup_$entry() { printf 'spoilt' | dd of=\"\$target\" bs=512 seek=$((blocks / 2 + 1)) conv=notrunc status=none; }"
done
direct_entries="ours_direct ours_heap ours_host_path dd_direct ddrescue_direct"

rounds ours_direct ours_heap ours_host_path dd_direct ddrescue_direct
figures ours_direct ours_heap ours_host_path
report "copy, direct I/O (in the booted system)" ours_direct dd_direct "dd bs=4M i/oflag=direct"
report "copy, direct I/O (in the booted system)" ours_direct ddrescue_direct "ddrescue -d -D"
report "copy, option 4 off (heap buffers)" ours_heap dd_direct "dd bs=4M i/oflag=direct"
report "  the same outside the system (host path)" ours_host_path dd_direct "dd bs=4M i/oflag=direct"

# The rescue run: scattered bad sectors, clusters and one bad MiB, in both halves.
{
    echo "# Fault map of the sector copy benchmark"
    echo "0x00000000     +"
    position=0
    bad_area() { # first block, count
        if [ "$1" -gt "$position" ]; then
            printf '0x%X  0x%X  +\n' $((position * 512)) $((($1 - position) * 512))
        fi
        printf '0x%X  0x%X  -\n' $(($1 * 512)) $(($2 * 512))
        position=$(($1 + $2))
    }
    step=$((blocks / 96))
    # The one large area stays inside its step, so areas never overlap on small images.
    large=$((step / 2 < 2048 ? step / 2 : 2048))
    for i in $(seq 1 95); do
        first=$((i * step + (i * 7919) % 97))
        case $((i % 6)) in
            0) bad_area "$first" 8 ;;
            3) [ "$i" -eq 45 ] && bad_area "$first" "$large" || bad_area "$first" 1 ;;
            *) bad_area "$first" 1 ;;
        esac
    done
    printf '0x%X  0x%X  +\n' $((position * 512)) $(((blocks - position) * 512))
} > "$rescue_map"

# Both rescues must give the source with every bad area zero.
expected_rescue=$work/expected-rescue.img
cp --sparse=always "$source_image" "$expected_rescue"
awk '$3 == "-" { print $1, $2 }' "$rescue_map" | while read -r position size; do
    dd if=/dev/zero of="$expected_rescue" bs=512 seek=$((position / 512)) count=$((size / 512)) conv=notrunc status=none
done

# The driver ends 3 when the copy counted errors, as the map's bad blocks make it.
run_ours_rescue() { "$driver" --rushmove --host --carefetch --contiguous --faultmap "$rescue_map" "$source_image" "$target" || [ $? -eq 3 ]; }
run_ddrescue_rescue() { rm -f "$work/rescue.map"; ddrescue -q -b 512 -H "$rescue_map" "$source_image" "$target" "$work/rescue.map"; }
setup_ours_rescue() { fresh_target; }
setup_ddrescue_rescue() { fresh_target; }
check_ours_rescue() { cmp -s "$expected_rescue" "$target"; }
check_ddrescue_rescue() { cmp -s "$expected_rescue" "$target"; }
direct_entries="$direct_entries ours_rescue ddrescue_rescue"

rounds ours_rescue ddrescue_rescue
figures ours_rescue
rm -f "$expected_rescue"
report "rescue, same fault map (host drive path)" ours_rescue ddrescue_rescue "ddrescue -H (test mode)"
rounds_note
caches_note
echo "(${mib} MiB image; the rescued images of both tools are byte-identical)"
