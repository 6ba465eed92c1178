# Helpers shared by the bench scripts; sourced, not run. The script sets
# bench_name (the prefix of its messages), build (the host build tree), work (where
# last.log and the round times go), runs, and report_name_width and
# report_tool_width (the columns of report). Sourcing it ends an emulated run.
#
# A benchmark names entries; entry E is run by the function run_E, made ready by
# setup_E (optional, untimed) and its output checked after every round by check_E
# (optional, untimed: a failing check ends the benchmark). rounds runs the entries
# interleaved (E1, E2, E1, E2, ...) so that a slower or faster stretch of a noisy
# machine falls on all of them alike.

# The figures mean something only beside the native tools: when i386 programs run
# under an emulator (named by the caller, forced by KORVANE_EMULATE=1, or the one
# the build tree was made for), the benchmark says so and measures nothing.
quit_when_emulated() {
    local emulator=${KORVANE_HOST_EMULATOR:-}
    if [ -z "$emulator" ] && [ -f "$build/CMakeCache.txt" ]; then
        emulator=$(sed -n 's/^KORVANE_HOST_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt")
    fi
    if [ -z "$emulator" ] && [ "${KORVANE_EMULATE:-}" = 1 ]; then
        emulator="an emulator (KORVANE_EMULATE=1)"
    fi
    [ -n "$emulator" ] || return 0
    echo "$bench_name: i386 programs run under $emulator here; emulated figures are not comparable with the native tools, so nothing was measured (benchmarks need native i386)"
    exit 0
}

# Ends the benchmark unless every named tool is on the path.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 1; }
    done
}

# Entries listed here time themselves: their time is the number after the last
# "seconds" of their output (the booted system's copies, whose start is not timed).
self_timed_entries=""

# Seconds of one run of the command; a failing run ends the benchmark.
seconds() { # entry's run function, arguments...
    local start=$EPOCHREALTIME
    if ! "$@" >"$work/last.log" 2>&1; then
        echo "$bench_name: $* failed:" >&2
        cat "$work/last.log" >&2
        kill -TERM $$ # from inside a command substitution too
        exit 1
    fi
    local end=$EPOCHREALTIME
    case " $self_timed_entries " in
    *" ${1#run_} "*)
        awk '{ for (i = 1; i < NF; ++i) if ($i == "seconds") t = $(i + 1) } END { if (t == "") exit 1; printf "%.3f\n", t }' \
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

# Runs $runs interleaved rounds of the entries; the times of entry E go to
# $work/times.E, one a line.
rounds() { # entry...
    local entry
    for entry in "$@"; do
        : > "$work/times.$entry"
    done
    for _ in $(seq "$runs"); do
        for entry in "$@"; do
            if declare -F "setup_$entry" >/dev/null; then "setup_$entry"; fi
            case " $direct_entries " in *" $entry "*) drop_caches ;; esac
            seconds "run_$entry" >> "$work/times.$entry"
            if declare -F "check_$entry" >/dev/null && ! "check_$entry"; then
                echo "$bench_name: the output of $entry is wrong" >&2
                exit 1
            fi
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

# One line: both medians with their spread (lowest-highest) and the ratio of the
# medians.
report() { # name, our entry, their entry, their name
    local ours theirs
    read -r -a ours <<< "$(stats "$2")"
    read -r -a theirs <<< "$(stats "$3")"
    printf "%-${report_name_width}s korvane %7.3f s [%.3f-%.3f]   %-${report_tool_width}s %7.3f s [%.3f-%.3f]   ratio %s\n" \
        "$1" "${ours[0]}" "${ours[1]}" "${ours[2]}" "$4" "${theirs[0]}" "${theirs[1]}" "${theirs[2]}" \
        "$(ratio "${ours[0]}" "${theirs[0]}")"
}

rounds_note() {
    echo "($runs interleaved rounds each: median [lowest-highest]; ratio = korvane / other, of the medians; every output checked)"
}

# The disk of the used-area copy and image benchmarks: $mib MiB with a FAT32
# partition from 1 MiB over half the disk and an NTFS one after it up to 1 MiB
# before the end, each filled to about 30 % with random files; made again only
# when the size changed. Sets source_image, fat_part and ntfs_part (the two
# partitions as files of their own), sectors and the partitions' places.
two_partition_disk() {
    source_image=$work/source.img
    fat_part=$work/fat32.part
    ntfs_part=$work/ntfs.part
    sectors=$((mib * 2048))
    fat_start=2048
    fat_size=$((sectors / 2 - fat_start))
    ntfs_start=$((fat_start + fat_size))
    ntfs_size=$((sectors - 2048 - ntfs_start))
    local stamp="$mib $fat_start $fat_size $ntfs_start $ntfs_size"
    if [ ! -f "$source_image" ] || [ ! -f "$work/source.stamp" ] || [ "$(cat "$work/source.stamp")" != "$stamp" ]; then
        make_two_partition_disk
        echo "$stamp" > "$work/source.stamp"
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

quit_when_emulated
