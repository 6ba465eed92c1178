#!/usr/bin/env bash
# Whole-disk copy of an image file with the sector copy task, beside dd and
# ddrescue on the same files; and a rescue run beside ddrescue's test mode on the
# same fault map. Prints the median of five runs of each and the ratios
# (Korvane's time divided by the other tool's: below 1 is faster).
#
#   bench/bench-sectorcopy.sh [BUILD_DIR]
#
# SECTORCOPY_BENCH_MIB sets the image size (default 2048: half random data, half
# zeros); SECTORCOPY_BENCH_DIR where the images go (default bench/out/sectorcopy).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/copyengine/sectorcopy/tests/sectorcopy_driver
mib=${SECTORCOPY_BENCH_MIB:-2048}
work=${SECTORCOPY_BENCH_DIR:-$here/out/sectorcopy}
runs=5
bench_name=bench-sectorcopy
report_name_width=44
report_tool_width=22
# shellcheck source=lib.sh
. "$here/lib.sh"

require_tools dd ddrescue cmp fallocate
[ -x "$driver" ] || { echo "bench-sectorcopy: no $driver (build the host tree first)" >&2; exit 1; }
[ "$mib" -ge 64 ] && [ $((mib % 2)) -eq 0 ] || { echo "bench-sectorcopy: the size must be an even number of MiB, 64 or more" >&2; exit 1; }

mkdir -p "$work"
source_image=$work/source.img
target=$work/target.img
rescue_map=$work/faults.map
bytes=$((mib * 1048576))
blocks=$((bytes / 512))

if [ ! -f "$source_image" ] || [ "$(stat -c %s "$source_image")" -ne "$bytes" ]; then
    echo "making a ${mib} MiB source image (half random data, half zeros)"
    head -c $((bytes / 2)) /dev/urandom > "$source_image"
    head -c $((bytes / 2)) /dev/zero >> "$source_image"
fi

fresh_target() {
    rm -f "$target"
    fallocate -l "$bytes" "$target"
}

# One untimed run onto a fresh target must copy the image; the timed runs then
# overwrite the same preallocated target.
first_copy() { # name, command
    fresh_target
    seconds "$2" >/dev/null
    cmp -s "$source_image" "$target" || { echo "bench-sectorcopy: $1 did not copy the image" >&2; exit 1; }
}

ours_buffered() { "$driver" --rushmove "$source_image" "$target"; }
ours_direct() { "$driver" --rushmove --direct "$source_image" "$target"; }
dd_buffered() { dd if="$source_image" of="$target" bs=4M conv=notrunc status=none; }
dd_direct() { dd if="$source_image" of="$target" bs=4M iflag=direct oflag=direct conv=notrunc status=none; }
ddrescue_direct() { rm -f "$work/copy.map"; ddrescue -q -d -D "$source_image" "$target" "$work/copy.map"; }

first_copy korvane ours_buffered
t_ours=$(median : ours_buffered)
first_copy dd dd_buffered
t_dd=$(median : dd_buffered)
report "copy, through the page cache" "$t_ours" "$t_dd" "dd bs=4M"

first_copy korvane ours_direct
t_ours_direct=$(median : ours_direct)
first_copy dd dd_direct
t_dd_direct=$(median : dd_direct)
report "copy, direct I/O" "$t_ours_direct" "$t_dd_direct" "dd bs=4M i/oflag=direct"

first_copy ddrescue ddrescue_direct
t_ddrescue=$(median : ddrescue_direct)
report "copy, direct I/O" "$t_ours_direct" "$t_ddrescue" "ddrescue -d -D"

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

ours_rescue() { "$driver" --rushmove --carefetch --faultmap "$rescue_map" "$source_image" "$target"; }
ddrescue_rescue() { rm -f "$work/rescue.map"; ddrescue -q -b 512 -H "$rescue_map" "$source_image" "$target" "$work/rescue.map"; }

t_ours_rescue=$(median fresh_target ours_rescue)
cp --sparse=always "$target" "$work/ours-rescued.img"
t_ddrescue_rescue=$(median fresh_target ddrescue_rescue)
cmp -s "$work/ours-rescued.img" "$target" || { echo "bench-sectorcopy: the rescued images differ" >&2; exit 1; }
rm -f "$work/ours-rescued.img"
report "rescue on the same fault map" "$t_ours_rescue" "$t_ddrescue_rescue" "ddrescue -H (test mode)"
echo "($runs runs each, median; ${mib} MiB image; ratio = korvane / other)"
