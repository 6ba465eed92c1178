#!/usr/bin/env bash
# Runs one fuzz target for ctest:
#   run-fuzz.sh [--emulator EMULATOR] [--runs-per-process N] CORPUS [SEED_DIR...] -- PROGRAM [libFuzzer options...]
# libFuzzer reads CORPUS and keeps what it finds there. The seed directories' files
# are handed over as a list (-seed_inputs=@FILE), not as directories: an i386
# libFuzzer under qemu-user lists no directory ("0 files found": readdir fails on
# the host's 64-bit directory entries), while the list and its files read fine.
# Under an emulator CORPUS's files join the list for the same reason, and
# libFuzzer's unit timeout is switched off (-timeout=0, after the caller's
# options): its timer's alarm signal breaks threaded programs under qemu-i386,
# which gives a thread back another thread's thread-local storage when a signal
# handler returns (one descriptor table for all threads). ctest's own time limit
# still ends a run that hangs.
# With --runs-per-process a process runs at most N inputs (-runs=N) and the next
# one, with the list made anew, takes the time the caller's -max_total_time leaves:
# qemu-user keeps some 15 KB of every thread a program starts and ends, so a target
# that starts threads for each input would otherwise grow without end.
set -euo pipefail
emulator=
if [ "${1:-}" = --emulator ]; then
    emulator=$2
    shift 2
fi
runs=
if [ "${1:-}" = --runs-per-process ]; then
    runs=$2
    shift 2
fi
corpus=$1
shift
listed=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    listed+=("$1")
    shift
done
[ "${1:-}" = -- ] || {
    echo "usage: $0 [--emulator EMULATOR] [--runs-per-process N] CORPUS [SEED_DIR...] -- PROGRAM [OPTIONS...]" >&2
    exit 2
}
shift
[ -z "$emulator" ] || listed+=("$corpus")

mkdir -p "$corpus"
list="$corpus.inputs"

# Writes the list of the seed (and corpus) files; their count in $count.
list_inputs() {
    : > "$list"
    count=0
    [ ${#listed[@]} -gt 0 ] || return 0
    while IFS= read -r -d '' file; do
        # The list is comma-separated.
        case "$file" in
            *,*) echo "run-fuzz: $file left out (a comma in its name)" >&2; continue ;;
        esac
        [ $count -eq 0 ] || printf ',' >> "$list"
        printf '%s' "$file" >> "$list"
        count=$((count + 1))
    done < <(find "${listed[@]}" -type f -print0 2>/dev/null | LC_ALL=C sort -z)
}

# The options after the caller's: the list (libFuzzer refuses an empty one; a
# target without seeds runs from its corpus alone), the emulator's timeout.
after=()
[ -z "$emulator" ] || after+=(-timeout=0)
list_inputs
echo "run-fuzz: $count files listed"
if [ -z "$runs" ]; then
    [ $count -eq 0 ] || after+=("-seed_inputs=@$list")
    exec ${emulator:+"$emulator"} "$@" ${after[@]+"${after[@]}"} "$corpus"
fi

total=0
for option in "$@"; do
    case "$option" in
        -max_total_time=*) total=${option#-max_total_time=} ;;
    esac
done
started=$(date +%s)
left=$total
while :; do
    seeds=()
    [ $count -eq 0 ] || seeds=("-seed_inputs=@$list")
    ${emulator:+"$emulator"} "$@" ${after[@]+"${after[@]}"} "-runs=$runs" "-max_total_time=$left" \
        ${seeds[@]+"${seeds[@]}"} "$corpus"
    left=$((total - ($(date +%s) - started)))
    # Without a time limit one process of N runs is all.
    [ "$total" -gt 0 ] && [ "$left" -gt 0 ] || break
    list_inputs
done
