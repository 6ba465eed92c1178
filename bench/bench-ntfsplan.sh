#!/usr/bin/env bash
# The plan of a used-area copy or image of an NTFS volume holding 50,000 files:
# the probe with the walk of every record of the master file table, and every used
# run walked (keenmove_driver --plan --direct, outside the booted system), beside ntfscat
# reading the master file table whole once, the least that any walk of it reads.
# The volume (512 MiB, 50,000 small files in 50 folders, made through an ntfs-3g
# mount, so the super-user is needed) is made once and kept. Rounds are
# interleaved, every output is checked, and the line prints both medians with
# their spread and the ratio (Korvane's time divided by the other tool's: below 1
# is faster), then the figures of ours.
#
#   bench/bench-ntfsplan.sh [BUILD_DIR]
#
# NTFSPLAN_BENCH_DIR sets where the volume goes (default bench/out/ntfsplan).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-run}
driver=$build/copyengine/keenmove/tests/keenmove_driver
bench_name=bench-ntfsplan
report_name_width=44
report_tool_width=24
# shellcheck source=lib.sh
. "$here/lib.sh"
# The record count is what counts, not the size: the same on either kind of machine.
choose_size "" 512 512
work=${NTFSPLAN_BENCH_DIR:-$here/out/ntfsplan}
files=50000

require_tools mkntfs ntfs-3g ntfscat perl mountpoint
[ -x "$driver" ] || { echo "$bench_name: no $driver (build the host tree first)" >&2; exit 1; }

mkdir -p "$work"
volume=$work/volume-$files.img

# Made once: files through an ntfs-3g mount, as a user's disk gets them.
make_volume() {
    local mount=$work/mount made=$work/volume.making
    [ "$(id -u)" -eq 0 ] || { echo "$bench_name: making the volume needs the super-user (ntfs-3g mount)" >&2; exit 1; }
    rm -f "$made"
    truncate -s "${mib}M" "$made"
    mkntfs -q -F -Q -s 512 -c 4096 "$made" >/dev/null 2>&1
    mkdir -p "$mount"
    ntfs-3g "$made" "$mount"
    perl -e 'my ($dir, $count) = @ARGV; mkdir "$dir/d$_" for 0..49;
             for my $i (0..$count - 1) { my $d = $i % 50; open(my $f, ">", "$dir/d$d/f$i") or die "f$i: $!";
                                         print $f "x" x ($i % 3 == 0 ? 2000 : 10); close $f or die "f$i: $!"; }' \
        "$mount" "$files" || { umount "$mount"; exit 1; }
    umount "$mount"
    # ntfs-3g writes the volume back while it ends.
    for _ in $(seq 600); do
        mountpoint -q "$mount" || break
        sleep 0.1
    done
    sleep 1
    rmdir "$mount"
    mv "$made" "$volume"
}
[ -f "$volume" ] || make_volume
table=$work/table.copy
ntfscat -f -i 0 "$volume" >"$table"
records=$(($(stat -c %s "$table") / 1024))
[ "$records" -ge "$files" ] || { echo "$bench_name: $volume holds only $records records" >&2; exit 1; }
expected_blocks=""

# Unbuffered, as the booted system reads a drive.
run_ours() { "$driver" --plan --direct "$volume"; }
check_ours() {
    local blocks
    blocks=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "blocks") print $(i + 1) }' "$work/last.log")
    [ -n "$blocks" ] || return 1
    # Every round plans the same blocks.
    [ -z "$expected_blocks" ] || [ "$blocks" = "$expected_blocks" ] || return 1
    expected_blocks=$blocks
}
self_timed_entries="ours"
run_ntfscat_table() { ntfscat -f -i 0 "$volume" >"$table"; }
check_ntfscat_table() { [ "$(stat -c %s "$table")" -ge $((records * 1024)) ]; }

# Both start from a cold page cache where the super-user can drop it.
direct_entries="ours ntfscat_table"

rounds ours ntfscat_table
figures ours
report "NTFS plan, $records records (host driver)" ours ntfscat_table "ntfscat of \$MFT"
rounds_note
caches_note
echo "(${mib} MiB NTFS volume, $files files made through ntfs-3g; $records records in its master file table; ours reads it with direct I/O, ntfscat through the page cache)"
