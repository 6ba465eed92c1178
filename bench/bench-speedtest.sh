#!/usr/bin/env bash
# Plausibility of the speed test's figure: the measurement the application runs
# (ten seconds of 128 KiB reads into one buffer, on the host drive path that opens
# image files unbuffered) on an image file, beside dd iflag=direct reading the
# same file. The figure should lie within a factor of two of dd's rate; the
# script fails when it does not (on a machine that runs i386 programs natively:
# under an emulator the rates are not comparable and only shown). Rounds are
# interleaved; each line prints both medians (KiB/s) with their spread and the
# ratio (speed test / dd), then the figures of the measurement.
#
#   bench/bench-speedtest.sh [BUILD_DIR]
#
# SPEEDTEST_BENCH_MIB sets the image size (default 1024, 256 where i386 programs
# are emulated; random data);
# SPEEDTEST_BENCH_DIR where it goes (default bench/out/speedtest).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/app/tests/speedtest_driver
bench_name=bench-speedtest
# shellcheck source=lib.sh
. "$here/lib.sh"
choose_size "${SPEEDTEST_BENCH_MIB:-}" 1024 256
work=${SPEEDTEST_BENCH_DIR:-$here/out/speedtest}
runs=3

require_tools dd awk
[ -x "$driver" ] || { echo "bench-speedtest: no $driver (build the host tree first)" >&2; exit 1; }
# Without arguments the driver prints its usage; 126 is the shell's "cannot execute".
"$driver" >/dev/null 2>&1 || [ $? -ne 126 ] || { echo "$bench_name: $driver does not run here" >&2; exit 1; }

mkdir -p "$work"
image=$work/image.img
bytes=$((mib * 1048576))
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne "$bytes" ]; then
    echo "making a ${mib} MiB image of random data"
    head -c "$bytes" /dev/urandom > "$image"
fi

# KiB per second of one run, one a line in $work/rates.ENTRY.
run_speedtest() { "$driver" "$image"; }
rate_speedtest() {
    run_speedtest > "$work/last.log" 2>&1 || { echo "$bench_name: the speed test failed:" >&2; cat "$work/last.log" >&2; exit 1; }
    awk '$1 == "speedtest:" { print $2 }' "$work/last.log"
}
rate_dd() { # block size
    local start=$EPOCHREALTIME end
    dd if="$image" of=/dev/null bs="$1" iflag=direct status=none
    end=$EPOCHREALTIME
    awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN { printf "%d\n", b / 1024 / (e - s) }'
}
entries="speedtest dd_128k dd_4m"
for entry in $entries; do : > "$work/rates.$entry"; done
for _ in $(seq "$runs"); do
    drop_caches
    rate_speedtest >> "$work/rates.speedtest"
    drop_caches
    rate_dd 128K >> "$work/rates.dd_128k"
    drop_caches
    rate_dd 4M >> "$work/rates.dd_4m"
done
direct_entries="speedtest"
figures speedtest

# "median min max" of an entry's rates.
rate_stats() { sort -n "$work/rates.$1" | awk '{ r[NR] = $1 } END { printf "%d %d %d\n", r[int((NR + 1) / 2)], r[1], r[NR] }'; }
outside=0
line() { # name, dd entry
    local ours theirs ratio
    read -r -a ours <<< "$(rate_stats speedtest)"
    read -r -a theirs <<< "$(rate_stats "$2")"
    ratio=$(ratio "${ours[0]}" "${theirs[0]}")
    awk -v r="$ratio" 'BEGIN { exit !(r >= 0.5 && r <= 2) }' || outside=$((outside + 1))
    [ "$emulated" -eq 0 ] || ratio="$ratio, emulated (not comparable)"
    printf "%-28s speed test %9d KiB/s [%d-%d]   dd %9d KiB/s [%d-%d]   ratio %s\n" "$1" \
        "${ours[0]}" "${ours[1]}" "${ours[2]}" "${theirs[0]}" "${theirs[1]}" "${theirs[2]}" "$ratio"
    echo "  $(figures_text speedtest)"
    if [ -n "${BENCH_SUMMARY:-}" ]; then
        printf "%s\t%s\t%d KiB/s\t%s %d KiB/s\t%s\t%d-%d KiB/s\t%s\t%s\n" "speed test beside $1" "speedtest" \
            "${ours[0]}" "dd" "${theirs[0]}" "$ratio" "${ours[1]}" "${ours[2]}" "$(size_cell)" \
            "$(figures_columns speedtest)" >> "$BENCH_SUMMARY"
    fi
}
line "dd bs=128K iflag=direct" dd_128k
line "dd bs=4M iflag=direct" dd_4m
echo "($runs interleaved rounds each: median [lowest-highest]; ratio = speed test / dd, of the medians; ${mib} MiB image)"
caches_note
[ "$emulated" -eq 0 ] || echo "(i386 programs run under $emulator here: the speed test's rate is not comparable with dd's and not checked; the figures do not depend on the machine)"
# Plausible when it lies within a factor of two of dd at either transfer size.
if [ "$emulated" -eq 0 ] && [ "$outside" -eq 2 ]; then
    echo "bench-speedtest: the speed test's figure is not within a factor of two of dd's" >&2
    exit 1
fi
