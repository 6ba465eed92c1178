#!/usr/bin/env bash
# Runs one fuzz target for ctest:
#   run-fuzz.sh [--emulator EMULATOR] CORPUS [SEED_DIR...] -- PROGRAM [libFuzzer options...]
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
set -euo pipefail
emulator=
if [ "${1:-}" = --emulator ]; then
    emulator=$2
    shift 2
fi
corpus=$1
shift
listed=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    listed+=("$1")
    shift
done
[ "${1:-}" = -- ] || { echo "usage: $0 [--emulator EMULATOR] CORPUS [SEED_DIR...] -- PROGRAM [OPTIONS...]" >&2; exit 2; }
shift
[ -z "$emulator" ] || listed+=("$corpus")

mkdir -p "$corpus"
list="$corpus.inputs"
: > "$list"
count=0
if [ ${#listed[@]} -gt 0 ]; then
    while IFS= read -r -d '' file; do
        # The list is comma-separated.
        case "$file" in
            *,*) echo "run-fuzz: $file left out (a comma in its name)" >&2; continue ;;
        esac
        [ $count -eq 0 ] || printf ',' >> "$list"
        printf '%s' "$file" >> "$list"
        count=$((count + 1))
    done < <(find "${listed[@]}" -type f -print0 2>/dev/null | LC_ALL=C sort -z)
fi
seed_inputs=()
# libFuzzer refuses an empty list; a target without seeds runs from its corpus alone.
[ $count -eq 0 ] || seed_inputs=("-seed_inputs=@$list")
echo "run-fuzz: $count files listed"
emulated=()
[ -z "$emulator" ] || emulated=(-timeout=0)
exec ${emulator:+"$emulator"} "$@" ${emulated[@]+"${emulated[@]}"} ${seed_inputs[@]+"${seed_inputs[@]}"} "$corpus"
