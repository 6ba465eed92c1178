#!/bin/bash
# NTFS volumes made by mkntfs, as the NTFS fuzz target reads them: the byte 1,
# then the volume's sectors up to its log file (filled by mkntfs, never read by
# the engine); the target pads them with zeros to the sectors the boot sector
# counts, so that they open. Plus the target's own template volumes, unpatched.
source "$(dirname "$0")/lib.sh"
need mkntfs truncate cmp awk

# The first sector of the longest run of sectors that hold anything.
longest_run() {
    nonzero_sectors "$1" | awk '
        NR == 1 || $1 != last + 1 { start = $1 }
        { last = $1; if (last - start + 1 > best) { best = last - start + 1; at = start } }
        END { print at + 0 }'
}

# The smallest volume mkntfs makes, with clusters of one to eight sectors.
for cluster in 512 1024 2048 4096; do
    image=$work/ntfs-$cluster
    truncate -s 1025K "$image"
    run mkntfs -q -F -f -s 512 -c "$cluster" "$image"
    head -c $(($(longest_run "$image") * 512)) "$image" >"$work/cut"
    { u8 1; trimmed "$work/cut"; } >"$seeds/ntfs-$cluster"
done
printf '\0\0' >"$seeds/template-0"
printf '\0\1' >"$seeds/template-1"
printf '\0\2' >"$seeds/template-2"
printf '\0\3' >"$seeds/template-3"
