#!/usr/bin/env bash
# Whole-drive copy from an AHCI disk onto an IDE disk through the system's own
# drivers on the simulated machine: choice --machine boots QEMU's pc with the
# source image on an AHCI port (read-only) and the target as the IDE primary
# master; copybench.exe starts the disk services as the application's drive scan
# does and runs the sector copy the copy set-up plans (the wizard's default
# options with Rushmove) from AHCI000 onto IDE000, timing the copy itself. Beside
# it dd copies the same files on the host. The goal is a 64 MiB copy in under
# 30 s; the line says whether the median reached it.
#
#   bench/bench-ahcicopy.sh [BUILD_DIR]
#
# AHCICOPY_BENCH_MIB sets the image size (default 64: half random data, half
# zeros); AHCICOPY_BENCH_DIR where the images go (default bench/out/ahcicopy).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
goal_seconds=30
bench_name=bench-ahcicopy
report_name_width=44
report_tool_width=24
# shellcheck source=lib.sh
. "$here/lib.sh"
mib=${AHCICOPY_BENCH_MIB:-64}
work=${AHCICOPY_BENCH_DIR:-$here/out/ahcicopy}
runs=3

if ! command -v qemu-system-i386 >/dev/null; then
    echo "$bench_name: qemu-system-i386 is not installed (Debian package qemu-system-x86), so the simulated machine cannot run; nothing was measured"
    exit 0
fi
require_tools dd cmp fallocate
require_in_system_copy
[ "$mib" -ge 1 ] && [ $((mib % 2)) -eq 0 ] || { echo "$bench_name: the size must be an even number of MiB" >&2; exit 1; }

mkdir -p "$work"
source_image=$work/source.img
target=$work/target.img
machine=$work/machine.ini
bytes=$((mib * 1048576))
blocks=$((bytes / 512))

half_random_source
rm -f "$target"
fallocate -l "$bytes" "$target"
durable_files=("$target")
printf 'machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = %s\n\n[ahci 4]\nport0 = %s\nport0.readonly = yes\n' \
    "$target" "$source_image" > "$machine"

copied() { cmp -s "$source_image" "$target"; }

copybench_drives="AHCI000 IDE000"
# The machine's ticks are its own clock's: the figures span the drive transfers.
figures_host_ticks=no
run_ours_machine() { in_system_run sectorcopy --machine "$machine" --headless; }
run_dd() { dd if="$source_image" of="$target" bs=128K conv=notrunc status=none; }
self_timed_entries="ours_machine"
for entry in ours_machine dd; do
    eval "check_$entry() { copied; }"
    # Each round must copy: the target is spoilt first.
    eval "setup_$entry() { printf 'spoilt' | dd of=\"\$target\" bs=512 seek=$((blocks / 2 + 1)) conv=notrunc status=none; }"
done

rounds ours_machine dd
figures ours_machine
report "AHCI -> IDE through the drivers (machine)" ours_machine dd "dd bs=128K (host files)"
rounds_note
median=$(median_of ours_machine)
if awk -v m="$median" -v g="$goal_seconds" 'BEGIN { exit !(m < g) }'; then
    echo "(${mib} MiB; the goal of under ${goal_seconds} s is met: median ${median} s)"
else
    echo "(${mib} MiB; the goal of under ${goal_seconds} s is NOT met: median ${median} s)"
fi
