# Helpers shared by the bench scripts; sourced, not run. The script sets
# bench_name (the prefix of its messages), build (the host build tree) and
# report_name_width and report_tool_width (the columns of report); after sourcing,
# work (where last.log, the round times and the figures go) and runs.
#
# A benchmark names entries; entry E is run by the function run_E, made ready by
# setup_E (optional, untimed) and its output checked after every round by check_E
# (optional, untimed: a failing check ends the benchmark). rounds runs the entries
# interleaved (E1, E2, E1, E2, ...) so that a slower or faster stretch of a noisy
# machine falls on all of them alike. Every round ends with its data on the disk:
# the files named in durable_files are flushed (sync -f) inside the timed command.
#
# figures runs an entry once more, untimed, with perf recording the system calls of
# its processes; figures.awk makes the machine-independent figures of it (bytes per
# read and write call on the drives, direct I/O, writes in flight, reads beside
# writes, system calls per GiB), and the CPU copies come from what the host
# counted. report prints a line with both medians and the figures, and adds the
# line to the summary that bench/run prints at the end.

# Where i386 programs run under an emulator (named by the caller, forced by
# KORVANE_EMULATE=1, or the one the build tree was made for), times are not
# comparable with the native tools': the lines still show them, marked so, beside
# the figures, which do not depend on the machine; sizes and rounds shrink so that
# the whole bench stays within half an hour.
machine_emulator() {
    local emulator=${KORVANE_HOST_EMULATOR:-}
    if [ -z "$emulator" ] && [ -f "$build/CMakeCache.txt" ]; then
        emulator=$(sed -n 's/^KORVANE_HOST_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt")
    fi
    if [ -z "$emulator" ] && [ "${KORVANE_EMULATE:-}" = 1 ]; then
        emulator="an emulator (KORVANE_EMULATE=1)"
    fi
    echo "$emulator"
}
emulator=$(machine_emulator)
emulated=0
[ -z "$emulator" ] || emulated=1
runs=5
[ "$emulated" -eq 0 ] || runs=3

# The size in MiB: the first on a native machine, the second on an emulated one.
bench_size() { # native, emulated
    if [ "$emulated" -eq 1 ]; then echo "$2"; else echo "$1"; fi
}

# Sets mib (the size asked for, else bench_size's) and native_mib, the size of a
# native machine, which the summary names beside a smaller one.
choose_size() { # asked (may be empty), native, emulated
    native_mib=$2
    mib=${1:-$(bench_size "$2" "$3")}
}

# The size column of the summary: "N MiB", with the native size when it shrank.
size_cell() {
    if [ -n "${native_mib:-}" ] && [ "$mib" -lt "$native_mib" ]; then
        echo "$mib MiB (shrunk from $native_mib)"
    else
        echo "$mib MiB"
    fi
}

# Ends the benchmark unless every named tool is on the path.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 1; }
    done
}

# Entries listed here time themselves: their time is the number after the last
# "seconds" of their output (the booted system's copies, whose start is not timed),
# and the flush of durable_files after them is added.
self_timed_entries=""
# The files a round writes: flushed to the disk at the end of every round (a
# directory stands for its file system).
durable_files=()

flush_durable() {
    local file
    for file in ${durable_files[@]+"${durable_files[@]}"}; do
        [ -e "$file" ] && sync -f "$file"
    done
    return 0
}

# Seconds of one run of the command with its flush; a failing run ends the benchmark.
seconds() { # entry's run function, arguments...
    local start=$EPOCHREALTIME
    if ! "$@" >"$work/last.log" 2>&1; then
        echo "$bench_name: $* failed:" >&2
        cat "$work/last.log" >&2
        kill -TERM $$ # from inside a command substitution too
        exit 1
    fi
    local flushed=$EPOCHREALTIME
    flush_durable
    local end=$EPOCHREALTIME
    case " $self_timed_entries " in
    *" ${1#run_} "*)
        awk -v a="$flushed" -v b="$end" \
            '{ for (i = 1; i < NF; ++i) if ($i == "seconds") t = $(i + 1) } END { if (t == "") exit 1; printf "%.3f\n", t + b - a }' \
            "$work/last.log" || { echo "$bench_name: $1 printed no time" >&2; kill -TERM $$; exit 1; } ;;
    *) awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' ;;
    esac
}

# One copy inside the booted system: choice runs copybench.exe (the copy's name its
# argument) with the two files as its drives, source first. Prints the program's
# line (the copy's own time) and ends choice; fails when the program reports a
# failure or says nothing within five minutes. Needs $build (the host build tree).
# An image copy names one drive (the image's source or the restore's target) and
# takes $copybench_volume as the host volume that keeps the image.
in_system_copy() { # copy (sectorcopy, keenmove, imagecreate or imagerestore), source, target
    in_system_run "$1" --drive "$2" ${3:+--drive "$3"} ${copybench_volume:+--volume "$copybench_volume"}
}

# The same with choice's own arguments for the drives and volumes. On a simulated
# machine (--machine FILE) $copybench_drives names the source and the target in
# the system's drive list ("AHCI000 IDE000").
in_system_run() { # copy, choice arguments...
    local copy=$1 packet log=$work/copybench.log pid line="" i source="" target=""
    shift
    read -r source target <<< "${copybench_drives:-}"
    packet=$work/copybench-$copy${source:+-$source-$target}.packet
    if [ ! -f "$packet" ] || [ "$packet" -ot "$build/system/images/copybench.exe" ]; then
        printf '[copybench.exe]\r\narg1=%s\r\n' "$copy" > "$work/autostart.ini"
        [ -z "$source" ] || printf 'arg2=%s\r\narg3=%s\r\n' "$source" "$target" >> "$work/autostart.ini"
        "$build/tools/packet/korvane-packet" --image-dir "$build/system/images" \
            --file "autostart.ini=$work/autostart.ini" --addon-output "$packet" || return 1
    fi
    rm -f "$log"
    "$build/launcher/choice" --packet "$packet" --log "$log" --logs "$work/copybench-logs" \
        "$@" run >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 1200); do
        line=$(grep -a '^copybench: ' "$log" 2>/dev/null | tail -n 1) || true
        [ -n "$line" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # Under the host copybench ends choice once its line is written.
    [ -n "$line" ] || line=$(grep -a '^copybench: ' "$log" 2>/dev/null | tail -n 1) || true
    echo "${line:-copybench: no answer}"
    case $line in *" seconds "*) return 0 ;; *) return 1 ;; esac
}

require_in_system_copy() {
    local needed
    for needed in launcher/choice tools/packet/korvane-packet system/images/copybench.exe; do
        [ -e "$build/$needed" ] || { echo "$bench_name: no $build/$needed (build the host tree first)" >&2; exit 1; }
    done
}

# Empties the page cache when this is the super-user (direct-I/O rounds then start
# alike); otherwise notes once that it was not done.
caches_dropped=unknown
drop_caches() {
    if [ "$(id -u)" -eq 0 ] && sync && { echo 1 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
        caches_dropped=yes
    else
        caches_dropped=no
    fi
}

caches_note() {
    case $caches_dropped in
    yes) echo "(page cache dropped before every direct-I/O round)" ;;
    no) echo "(page cache NOT dropped before the direct-I/O rounds: that needs the super-user)" ;;
    esac
}

# Entries listed here get the page cache dropped before each of their rounds.
direct_entries=""

prepare_round() { # entry
    if declare -F "setup_$1" >/dev/null; then "setup_$1"; fi
    case " $direct_entries " in *" $1 "*) drop_caches ;; esac
}

check_round() { # entry
    if declare -F "check_$1" >/dev/null && ! "check_$1"; then
        echo "$bench_name: the output of $1 is wrong" >&2
        exit 1
    fi
}

# Runs $runs interleaved rounds of the entries; the times of entry E go to
# $work/times.E, one a line.
rounds() { # entry...
    local entry
    for entry in "$@"; do
        : > "$work/times.$entry"
    done
    for _ in $(seq "$runs"); do
        for entry in "$@"; do
            prepare_round "$entry"
            seconds "run_$entry" >> "$work/times.$entry"
            check_round "$entry"
        done
    done
}

# "median min max" of an entry's times.
stats() { # entry
    sort -n "$work/times.$1" | awk '{ t[NR] = $1 } END { printf "%.3f %.3f %.3f\n", t[int((NR + 1) / 2)], t[1], t[NR] }'
}

median_of() { # entry
    stats "$1" | cut -d' ' -f1
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

# Whether perf can record the system calls of our processes here (perf installed,
# and the rights for tracepoints: the super-user or a perf_event_paranoid that
# allows them); said once, with the reason when not.
figures_usable=unknown
figures_check() {
    [ "$figures_usable" = unknown ] || return 0
    figures_usable=no
    if ! command -v perf >/dev/null || ! command -v gawk >/dev/null; then
        figures_reason="perf or gawk is missing (Debian packages linux-perf and gawk)"
    elif ! perf record -q -o "$work/perf-check.data" -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
        figures_reason="perf cannot record system calls here (needs the super-user or kernel.perf_event_paranoid=-1)"
    else
        figures_usable=yes
    fi
    rm -f "$work/perf-check.data"
}

# The system calls whose ends figures.awk reads (x86-64 numbers): read, write,
# open, pread64, pwrite64, readv, writev, fcntl, openat, preadv, pwritev, preadv2,
# pwritev2.
figures_exits="id == 0 || id == 1 || id == 2 || id == 17 || id == 18 || id == 19 || id == 20 || id == 72 || id == 257 || id == 295 || id == 296 || id == 327 || id == 328"

# Runs one round of the entry (untimed) with perf recording every system call of its
# processes; the output goes to last.log and the record to perf.data. False when
# perf did not start.
traced_round() { # entry
    local entry=$1 gate=$work/perf.gate control=$work/perf.control answers=$work/perf.answers
    local child recorder answer="" to_perf from_perf
    rm -f "$gate" "$control" "$answers" "$work/perf.data"
    mkfifo "$gate" "$control" "$answers"
    # The round waits at the gate until perf watches it.
    ( read -r _ < "$gate"; "run_$entry" ) > "$work/last.log" 2>&1 &
    child=$!
    # Every call's entry (to count them); the ends only of the calls whose results
    # the figures read (opens, fcntl and the reads and writes).
    perf record -m 4096 -k CLOCK_MONOTONIC -e raw_syscalls:sys_enter -e raw_syscalls:sys_exit \
        --filter "$figures_exits" --control "fifo:$control,$answers" -p "$child" -o "$work/perf.data" \
        > "$work/perf.log" 2>&1 &
    recorder=$!
    exec {to_perf}<>"$control" {from_perf}<>"$answers"
    echo ping >&"$to_perf"
    read -r -t 60 answer <&"$from_perf" || answer=""
    echo go > "$gate"
    local status=0
    wait "$child" || status=$?
    kill -INT "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    exec {to_perf}>&- {from_perf}>&-
    rm -f "$gate" "$control" "$answers"
    if [ "$status" -ne 0 ]; then
        echo "$bench_name: run_$entry failed under perf:" >&2
        cat "$work/last.log" >&2
        exit 1
    fi
    [ "$answer" = ack ] && [ -s "$work/perf.data" ]
}

# One value of a name=value line.
figure() { # file, name
    tr ' ' '\n' < "$1" | sed -n "s/^$2=//p"
}

# Whether the booted system's ticks are the host's (no on a simulated machine).
figures_host_ticks=yes

# Runs each entry once more, untimed and with its set-up and check, under perf, and
# keeps its figures in $work/figures.E ("-" for each when perf cannot be used).
figures() { # entry...
    local entry copied ticks from="" to=""
    figures_check
    for entry in "$@"; do
        rm -f "$work/figures.$entry"
        [ "$figures_usable" = yes ] || continue
        prepare_round "$entry"
        if ! traced_round "$entry"; then
            echo "$bench_name: perf did not record $entry" >&2
            continue
        fi
        check_round "$entry"
        # A copy in the booted system names its span in the host's ticks (not on a
        # simulated machine, whose ticks are its own clock's).
        ticks=""
        [ "$figures_host_ticks" = no ] || ticks=$(awk '{ for (i = 1; i < NF; ++i) { if ($i == "from-tick") f = $(i + 1); if ($i == "to-tick") t = $(i + 1) } } END { if (f != "") print f, t }' "$work/last.log")
        read -r from to <<< "$ticks"
        copied=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "cpu-copied") c = $(i + 1) } END { print c }' "$work/last.log")
        perf script -i "$work/perf.data" -F pid,tid,time,event,trace > "$work/perf.txt" 2>> "$work/perf.log"
        gawk -f "$here/figures.awk" ${from:+-v from="$from" -v to="$to"} "$work/perf.txt" "$work/perf.txt" \
            > "$work/figures.$entry"
        # perf says when its buffers overflowed and events were lost.
        printf ' cpu_copied=%s lost=%s\n' "${copied:--}" \
            "$(grep -c -i 'lost [1-9]' "$work/perf.log" 2>/dev/null || true)" >> "$work/figures.$entry"
        tr '\n' ' ' < "$work/figures.$entry" > "$work/figures.tmp" && mv "$work/figures.tmp" "$work/figures.$entry"
        rm -f "$work/perf.data" "$work/perf.txt"
    done
}

# The figures of an entry in words, and the columns of the summary.
kib() {
    awk -v b="$1" 'BEGIN { if (b >= 1048576 && b % 1048576 == 0) printf "%d MiB", b / 1048576; else if (b >= 1024) printf "%g KiB", b / 1024; else printf "%d B", b }'
}

# "N reads of M median (S smallest, direct D)", or "no reads".
calls_text() { # figures file, read or write
    local count
    count=$(figure "$1" "$2s")
    if [ "${count:-0}" -eq 0 ]; then
        echo "no $2s"
        return
    fi
    printf "%s %ss of %s median (%s smallest, direct %s)" "$count" "$2" "$(kib "$(figure "$1" "$2_median")")" \
        "$(kib "$(figure "$1" "$2_min")")" "$(figure "$1" "$2_direct")"
}

# The median and smallest size of the reads or writes, "-" when there were none.
calls_sizes() { # figures file, read or write
    if [ "$(figure "$1" "$2s")" -eq 0 ]; then echo -; else echo "$(kib "$(figure "$1" "$2_median")") ($(kib "$(figure "$1" "$2_min")"))"; fi
}

figures_text() { # entry
    local f=$work/figures.$1
    if [ ! -s "$f" ]; then
        echo "figures: not measured (${figures_reason:-perf did not record this line})"
        return
    fi
    local copied moved per_byte
    copied=$(figure "$f" cpu_copied)
    moved=$(figure "$f" moved)
    per_byte=-
    [ "$copied" = - ] || per_byte=$(awk -v c="$copied" -v m="$moved" 'BEGIN { printf "%.2f", (m > 0 ? c / m : 0) }')
    printf "figures: %s, %s;" "$(calls_text "$f" read)" "$(calls_text "$f" write)"
    printf " writes in flight max %s mean %s; reads beside a write %s %%; CPU copies %s B per B moved; %s system calls per GiB%s\n" \
        "$(figure "$f" inflight_max)" "$(figure "$f" inflight_mean)" "$(figure "$f" overlap)" "$per_byte" \
        "$(figure "$f" calls_per_gib)" "$( [ "$(figure "$f" lost)" = 0 ] || echo " (perf lost events: figures low)")"
}

# The transfer size, direct I/O, in flight, CPU copies and calls columns of the summary.
figures_columns() { # entry
    local f=$work/figures.$1
    if [ ! -s "$f" ]; then
        printf -- "-\t-\t-\t-\t-"
        return
    fi
    local copied moved per_byte size
    copied=$(figure "$f" cpu_copied)
    moved=$(figure "$f" moved)
    per_byte=-
    [ "$copied" = - ] || per_byte=$(awk -v c="$copied" -v m="$moved" 'BEGIN { printf "%.2f", (m > 0 ? c / m : 0) }')
    size="r $(calls_sizes "$f" read) w $(calls_sizes "$f" write)"
    printf "%s\tr %s w %s\t%s / %s, reads beside %s %%\t%s\t%s" "$size" "$(figure "$f" read_direct)" \
        "$(figure "$f" write_direct)" "$(figure "$f" inflight_max)" "$(figure "$f" inflight_mean)" \
        "$(figure "$f" overlap)" "$per_byte" "$(figure "$f" calls_per_gib)"
}

# One line: both medians with their spread (lowest-highest) and the ratio of the
# medians (marked when the machine is emulated), the figures of ours, and the
# line's row of the summary (in $BENCH_SUMMARY when bench/run asked for one).
report() { # name, our entry, their entry, their name
    local ours theirs ratio_text
    read -r -a ours <<< "$(stats "$2")"
    read -r -a theirs <<< "$(stats "$3")"
    ratio_text=$(ratio "${ours[0]}" "${theirs[0]}")
    [ "$emulated" -eq 0 ] || ratio_text="$ratio_text, emulated (not comparable)"
    printf "%-${report_name_width}s korvane %7.3f s [%.3f-%.3f]   %-${report_tool_width}s %7.3f s [%.3f-%.3f]   ratio %s\n" \
        "$1" "${ours[0]}" "${ours[1]}" "${ours[2]}" "$4" "${theirs[0]}" "${theirs[1]}" "${theirs[2]}" "$ratio_text"
    echo "  $(figures_text "$2")"
    if [ -n "${BENCH_SUMMARY:-}" ]; then
        printf "%s\t%s\t%.3f s\t%s %.3f s\t%s\t%.3f-%.3f\t%s\t%s\n" "$1" "$(echo "$bench_name" | sed 's/^bench-//')" \
            "${ours[0]}" "$4" "${theirs[0]}" "$ratio_text" "${ours[1]}" "${ours[2]}" "$(size_cell)" \
            "$(figures_columns "$2")" >> "$BENCH_SUMMARY"
    fi
}

rounds_note() {
    echo "($runs interleaved rounds each: median [lowest-highest]; ratio = korvane / other, of the medians; every output checked; every round ends with a flush of what it wrote, sync -f)"
    [ "$emulated" -eq 0 ] || echo "(i386 programs run under $emulator here: the times are not comparable with the native tools'; the figures do not depend on the machine)"
}

# The disk of the used-area copy and image benchmarks: $mib MiB with a FAT32
# partition from 1 MiB over half the disk and an NTFS one after it up to 1 MiB
# before the end, each filled to about 30 % with random files; made again only
# when the size changed. Every benchmark of that size reads the same disk (in
# bench/out/disk-SIZE), never writes it. Sets source_image, fat_part and ntfs_part
# (the two partitions as files of their own), sectors and the partitions' places.
two_partition_disk() {
    local disks=$here/out/disk-$mib
    mkdir -p "$disks"
    source_image=$disks/source.img
    fat_part=$disks/fat32.part
    ntfs_part=$disks/ntfs.part
    sectors=$((mib * 2048))
    fat_start=2048
    fat_size=$((sectors / 2 - fat_start))
    ntfs_start=$((fat_start + fat_size))
    ntfs_size=$((sectors - 2048 - ntfs_start))
    local stamp="$mib $fat_start $fat_size $ntfs_start $ntfs_size"
    if [ ! -f "$source_image" ] || [ ! -f "$disks/source.stamp" ] || [ "$(cat "$disks/source.stamp")" != "$stamp" ]; then
        rm -f "$disks/source.stamp"
        make_two_partition_disk
        echo "$stamp" > "$disks/source.stamp"
    fi
}

# Random files of 16 MiB and less until about 30 % of the partition is used.
fill_files() { # directory, partition sectors
    local dir=$1 budget=$(($2 * 512 * 3 / 10)) i=0 size
    rm -rf "$dir"
    mkdir -p "$dir"
    while [ "$budget" -gt 0 ]; do
        size=$((16 * 1048576))
        [ "$size" -gt "$budget" ] && size=$budget
        head -c "$size" /dev/urandom > "$dir/file$i.bin"
        budget=$((budget - size))
        i=$((i + 1))
    done
}

make_two_partition_disk() {
    echo "making a ${mib} MiB disk image with a FAT32 and an NTFS partition, each filled to about 30 %"
    rm -f "$source_image" "$fat_part" "$ntfs_part"
    truncate -s $((sectors * 512)) "$source_image"
    printf 'label: dos\nunit: sectors\n\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\n' \
        "$fat_start" "$fat_size" "$ntfs_start" "$ntfs_size" | sfdisk -q "$source_image"

    truncate -s $((fat_size * 512)) "$fat_part"
    mkfs.fat -F 32 -h "$fat_start" "$fat_part" >/dev/null
    fill_files "$work/files" "$fat_size"
    mcopy -s -i "$fat_part" "$work/files" ::/data

    truncate -s $((ntfs_size * 512)) "$ntfs_part"
    mkntfs -F -Q -q -s 512 -c 4096 -p "$ntfs_start" -H 255 -S 63 "$ntfs_part" 2>/dev/null
    fill_files "$work/files" "$ntfs_size"
    for file in "$work"/files/*; do
        ntfscp -q "$ntfs_part" "$file" "$(basename "$file")"
    done
    rm -rf "$work/files"

    dd if="$fat_part" of="$source_image" bs=1M seek=$((fat_start * 512)) oflag=seek_bytes conv=notrunc status=none
    dd if="$ntfs_part" of="$source_image" bs=1M seek=$((ntfs_start * 512)) oflag=seek_bytes conv=notrunc status=none
}

# $source_image of $bytes: its first half random data, its second zeros; made
# again only when its size changed.
half_random_source() {
    if [ ! -f "$source_image" ] || [ "$(stat -c %s "$source_image")" -ne "$bytes" ]; then
        echo "making a $((bytes / 1048576)) MiB source image (half random data, half zeros)"
        head -c $((bytes / 2)) /dev/urandom > "$source_image"
        head -c $((bytes / 2)) /dev/zero >> "$source_image"
    fi
}

preallocate() { # file, sectors
    rm -f "$1"
    fallocate -l $(($2 * 512)) "$1"
}

# Each round must copy: the boot sectors of both partitions on $target are spoilt first.
spoil_target() {
    dd if=/dev/zero of="$target" bs=512 seek="$fat_start" count=1 conv=notrunc status=none
    dd if=/dev/zero of="$target" bs=512 seek="$ntfs_start" count=1 conv=notrunc status=none
}

# The partitions on $target must satisfy fsck.fat -n and ntfsfix -n.
check_copied_disk() {
    dd if="$target" of="$work/check.part" bs=1M skip=$((fat_start * 512)) count=$((fat_size * 512)) \
        iflag=skip_bytes,count_bytes status=none
    fsck.fat -n "$work/check.part" >"$work/check.log" 2>&1 ||
        { echo "$bench_name: fsck.fat finds faults in the copied FAT32 partition:" >&2; cat "$work/check.log" >&2; return 1; }
    dd if="$target" of="$work/check.part" bs=1M skip=$((ntfs_start * 512)) count=$((ntfs_size * 512)) \
        iflag=skip_bytes,count_bytes status=none
    ntfsfix -n "$work/check.part" >"$work/check.log" 2>&1 ||
        { echo "$bench_name: ntfsfix finds faults in the copied NTFS partition:" >&2; cat "$work/check.log" >&2; return 1; }
    rm -f "$work/check.part"
}
