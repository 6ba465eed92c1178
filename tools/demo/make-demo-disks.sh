#!/usr/bin/env bash
# Makes the demonstration set that `./korvane run` offers when it is given no
# drive: in DIR a source disk image with an MBR and three volumes holding a few
# files (FAT16, NTFS, FAT32), an empty larger target image and an empty
# directory as image volume. Made once: an existing, complete set is kept.
# Prints the choice arguments that offer the set, one a line.
#
#   make-demo-disks.sh DIR
set -euo pipefail
dir=${1:?usage: make-demo-disks.sh DIR}
source=$dir/demo-source.img
target=$dir/demo-target.img
images=$dir/images
done_mark=$dir/.made

# Blocks of 512 bytes: the volumes start on MiB boundaries.
mib=2048
fat16_start=$((1 * mib)) fat16_blocks=$((32 * mib))
ntfs_start=$((33 * mib)) ntfs_blocks=$((40 * mib))
fat32_start=$((73 * mib)) fat32_blocks=$((54 * mib))
source_bytes=$((128 << 20))
target_bytes=$((192 << 20))

arguments() {
    printf '%s\n' --drive "$source" --drive "$target" --volume "$images"
}

if [ -e "$done_mark" ] && [ -f "$source" ] && [ -f "$target" ] && [ -d "$images" ]; then
    arguments
    exit 0
fi

for tool in sfdisk mkfs.fat mmd mcopy mkntfs ntfscp dd truncate; do
    command -v "$tool" >/dev/null || PATH=$PATH:/sbin:/usr/sbin
    command -v "$tool" >/dev/null || { echo "make-demo-disks: $tool is missing" >&2; exit 1; }
done

mkdir -p "$dir"
rm -f "$done_mark" "$source" "$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

truncate -s "$source_bytes" "$source"
truncate -s "$target_bytes" "$target"
mkdir -p "$images"

sfdisk -q "$source" >/dev/null <<EOF
label: dos
label-id: 0x4b6f6465
start=$fat16_start, size=$fat16_blocks, type=6, bootable
start=$ntfs_start, size=$ntfs_blocks, type=7
start=$fat32_start, size=$fat32_blocks, type=c
EOF

# A few files: a text, a larger block of data, a folder with notes.
printf 'Korvane demonstration volume %s.\r\n' FAT16 >"$work/fat16.txt"
printf 'Korvane demonstration volume %s.\r\n' NTFS >"$work/ntfs.txt"
printf 'Korvane demonstration volume %s.\r\n' FAT32 >"$work/fat32.txt"
head -c 3000000 /dev/urandom >"$work/data.bin"
for i in $(seq 1 300); do printf 'line %d of the notes\r\n' "$i"; done >"$work/notes.txt"

fat_volume() { # start blocks fat-bits label serial text
    local volume="$source@@$(($1 * 512))"
    mkfs.fat -F "$3" -n "$4" -i "$5" -h "$1" --offset "$1" "$source" $(($2 / 2)) >/dev/null 2>&1
    mcopy -i "$volume" "$6" ::README.TXT
    mcopy -i "$volume" "$work/data.bin" ::DATA.BIN
    mmd -i "$volume" ::DOCS
    mcopy -i "$volume" "$work/notes.txt" ::DOCS/NOTES.TXT
}
fat_volume $fat16_start $fat16_blocks 16 DEMO-FAT16 4B6F0016 "$work/fat16.txt"
fat_volume $fat32_start $fat32_blocks 32 DEMO-FAT32 4B6F0032 "$work/fat32.txt"

# NTFS: made in a file of its own, filled by ntfscp, then put in its place.
truncate -s $((ntfs_blocks * 512)) "$work/ntfs.img"
mkntfs -q -Q -F -s 512 -H 255 -S 63 -p $ntfs_start -L DEMO-NTFS "$work/ntfs.img" >/dev/null 2>&1
ntfscp -q "$work/ntfs.img" "$work/ntfs.txt" README.TXT >/dev/null
ntfscp -q "$work/ntfs.img" "$work/data.bin" DATA.BIN >/dev/null
dd if="$work/ntfs.img" of="$source" bs=1M seek=$((ntfs_start / mib)) conv=notrunc,sparse status=none

touch "$done_mark"
arguments
