#!/bin/bash
# Map files written by GNU ddrescue over a small file, with bad areas it met in
# test mode, and one written when it was stopped after its first pass.
source "$(dirname "$0")/lib.sh"
need ddrescue
head -c 131072 /dev/zero | tr '\0' 'r' >"$work/in"
# mapped NAME MAP-LINES...: ddrescue's map after a run over a test map with those areas.
mapped() {
    local name=$1
    shift
    printf '# test map\n0x00000000 +\n' >"$work/$name.test"
    printf '%s\n' "$@" >>"$work/$name.test"
    rm -f "$work/out"
    run ddrescue -q "${extra[@]}" -H "$work/$name.test" "$work/in" "$work/out" "$seeds/$name"
}
extra=()
mapped clean '0x00000000 0x00020000 +'
mapped one-bad '0x00000000 0x00004000 +' '0x00004000 0x00000200 -' '0x00004200 0x0001BE00 +'
mapped many-bad '0x00000000 0x00001000 -' '0x00001000 0x00008000 +' '0x00009000 0x00000400 -' \
    '0x00009400 0x00016A00 +' '0x0001FE00 0x00000200 -'
extra=(-n -c 8)
mapped no-scraping '0x00000000 0x00010000 +' '0x00010000 0x00001000 -' '0x00011000 0x0000F000 +'
