#!/bin/bash
# Rescue map files (the common text format: '#' comment lines, a status line
# "position status [pass]", then one "position size status" line per area, '+'
# for finished areas) over an input of 128 KiB: clean, with bad areas, left after
# a first pass, stopped part way, and one in decimal.
source "$(dirname "$0")/lib.sh"
# map NAME STATUS-LINE AREA-LINES...
map() {
    local name=$1 status=$2
    shift 2
    {
        printf '# Rescue map\n# current_pos  current_status  current_pass\n%s\n' "$status"
        printf '#      pos        size  status\n'
        printf '%s\n' "$@"
    } >"$seeds/$name"
}
map clean '0x00020000     +               1' \
    '0x00000000  0x00020000  +'
map one-bad '0x00004200     +               1' \
    '0x00000000  0x00004000  +' '0x00004000  0x00000200  -' '0x00004200  0x0001BE00  +'
map many-bad '0x0001FE00     +               1' \
    '0x00000000  0x00001000  -' '0x00001000  0x00008000  +' '0x00009000  0x00000400  -' \
    '0x00009400  0x00016A00  +' '0x0001FE00  0x00000200  -'
map first-pass '0x00011000     *               1' \
    '0x00000000  0x00010000  +' '0x00010000  0x00000800  *' '0x00010800  0x00000800  /' \
    '0x00011000  0x0000F000  +'
map stopped '0x00008000     ?               1' \
    '0x00000000  0x00008000  +' '0x00008000  0x00018000  ?'
map decimal '131072     +' \
    '0  16384  +' '16384  512  -' '16896  114176  +'
