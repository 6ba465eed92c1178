#!/bin/bash
# FAT volumes made by mkfs.fat and filled by mtools, as the FAT fuzz targets read
# them:
#   fat-volumes.sh DIRECTORY volume      the volume's first sectors up to the last
#                                        that holds anything, then the repeat flag
#                                        and the u16 device size (read from the end)
#   fat-volumes.sh DIRECTORY directory   the FAT12 or FAT32 flag, then the tables'
#                                        first sectors and the first data sectors
#                                        of a volume shaped like the target's own
#   fat-volumes.sh DIRECTORY whole       whole volumes as the volume target reads
#                                        them: the sectors up to the last that
#                                        holds anything, then the repeat flag and
#                                        the u24 device size, the boot sector's own
#                                        (read from the end); each also with a lying
#                                        table: a directory's cluster marked free, a
#                                        file's last cluster marked bad
#   fat-volumes.sh DIRECTORY floppy      1.44 MB floppies as the log writer finds
#                                        them, trimmed, then (read from the end)
#                                        the u16 device size, the repeat flag, the
#                                        u16 log length, the find flag and a u16
#                                        failing block (none here)
source "$(dirname "$0")/lib.sh"
frame=$1
need mkfs.fat mmd mcopy mdel mshowfat truncate cmp od dd
export MTOOLS_SKIP_CHECK=1

# volume NAME SECTORS mkfs-options...: an image with a few files, long names and
# directories on it.
volume() {
    local image=$work/$1 sectors=$2
    shift 2
    rm -f "$image"
    run mkfs.fat --invariant -C "$image" $((sectors / 2)) "$@"
    printf 'text of a file\r\n' >"$work/short.txt"
    head -c 3000 /dev/zero | tr '\0' 'k' >"$work/long.bin"
    run mmd -i "$image" ::/Korvane\ Images ::/Korvane\ Images/inner ::/DIR
    run mcopy -i "$image" "$work/short.txt" ::/README.TXT
    run mcopy -i "$image" "$work/long.bin" "::/Korvane Images/A rather long file name.bin"
    run mcopy -i "$image" "$work/short.txt" "::/Korvane Images/inner/x.txt"
    run mcopy -i "$image" "$work/short.txt" ::/DIR/GONE.TXT
    run mdel -i "$image" ::/DIR/GONE.TXT
}

# floppy NAME LENGTH FIND mkfs-options...: a formatted floppy and the log's parameters.
floppy() {
    local name=$1 length=$2 find=$3
    shift 3
    rm -f "$work/$name"
    run mkfs.fat --invariant -C "$work/$name" 1440 "$@"
}
floppy_seed() {
    { trimmed "$work/$1"; le16 0; u8 "$3"; le16 "$2"; u8 0; le16 2880; } >"$seeds/$1"
}

# The clusters of an item's chain, as mshowfat lists them ("<2-5> <9>").
clusters_of() {
    mshowfat -i "$1" "::/$2" | tr '<>' '\n\n' | grep -E '^[0-9]' | while IFS=- read -r first last; do
        seq "$first" "${last:-$first}"
    done
}

# set_entry IMAGE BITS CLUSTER VALUE: the entry in every FAT copy.
set_entry() {
    local image=$1 bits=$2 n=$3 value=$4 reserved fats size copy at old
    reserved=$(u16_at "$image" 14)
    fats=$(od -An -tu1 -j 16 -N 1 "$image" | tr -d ' ')
    size=$(u16_at "$image" 22)
    [ "$size" = 0 ] && size=$(u32_at "$image" 36)
    for ((copy = 0; copy < fats; copy++)); do
        at=$(((reserved + copy * size) * 512))
        case $bits in
            12)
                at=$((at + n + n / 2))
                old=$(u16_at "$image" "$at")
                if ((n % 2)); then value=$(((old & 0x000F) | (value << 4))); else value=$(((old & 0xF000) | value)); fi
                le16 "$value" | dd of="$image" bs=1 seek="$at" conv=notrunc status=none
                value=$4
                ;;
            16) le16 "$value" | dd of="$image" bs=1 seek=$((at + 2 * n)) conv=notrunc status=none ;;
            32) le32 "$value" | dd of="$image" bs=1 seek=$((at + 4 * n)) conv=notrunc status=none ;;
        esac
    done
}

le24() { le16 $(($1 & 0xFFFF)); u8 $(($1 >> 16)); }

whole_seed() {
    local image=$work/$1 name=$2
    for repeat in 0 1; do
        { trimmed "$image"; u8 "$repeat"; le24 "$(sectors "$image")"; } >"$seeds/$name-$repeat"
    done
}

if [ "$frame" = floppy ]; then
    printf 'an earlier log\r\n' >"$work/log"
    floppy blank 600 0
    floppy_seed blank 600 0
    floppy earlier 1500 1
    run mcopy -i "$work/earlier" "$work/log" ::/KORVX001.LOG
    floppy_seed earlier 1500 1
    floppy full 10 0 -r 16
    for i in $(seq 0 15); do run mcopy -i "$work/full" "$work/log" "::/F$i.TXT"; done
    floppy_seed full 10 0
elif [ "$frame" = volume ]; then
    volume fat12 720 -F 12 -S 512
    volume fat16 4400 -F 16 -S 512 -s 1
    volume fat32 70000 -F 32 -S 512 -s 1
    for image in fat12 fat16 fat32; do
        head -c $((1024 * 512)) "$work/$image" >"$work/cut"
        blocks=$(sectors "$work/cut")
        for repeat in 0 1; do
            { trimmed "$work/cut"; u8 "$repeat"; le16 "$blocks"; } >"$seeds/$image-$repeat"
        done
    done
elif [ "$frame" = whole ]; then
    for width in 12 16 32; do
        case $width in
            12) volume fat12 720 -F 12 -S 512 ;;
            16) volume fat16 4400 -F 16 -S 512 -s 1 ;;
            32) volume fat32 70000 -F 32 -S 512 -s 1 ;;
        esac
        image=$work/fat$width
        whole_seed "fat$width" "fat$width"
        bad=$(((1 << width) - 9))
        [ "$width" = 32 ] && bad=$((0x0FFFFFF7))
        cp "$image" "$work/lying"
        set_entry "$work/lying" "$width" "$(clusters_of "$image" DIR | head -n 1)" 0
        set_entry "$work/lying" "$width" "$(clusters_of "$image" "Korvane Images/A rather long file name.bin" | tail -n 1)" "$bad"
        whole_seed lying "fat$width-lying"
    done
else
    # The target's FAT12 volume: one reserved sector, two FATs of one sector, 16
    # root entries (mkfs.fat makes no volume of its 64 sectors; its first 64 are
    # the same).
    volume fat12 128 -F 12 -S 512 -s 1 -R 1 -f 2 -r 16 -M 0xF8
    [ "$(u16_at "$work/fat12" 22)" = 1 ] || unseeded "mkfs.fat made a FAT12 table of more than one sector"
    { u8 0; bytes_of "$work/fat12" 512 $((63 * 512)); } >"$seeds/fat12"
    # Its FAT32 volume: 32 reserved sectors, root directory in cluster 2 (a volume
    # of enough clusters for FAT32; the target's tables are a little shorter).
    volume fat32 70000 -F 32 -S 512 -s 1 -R 32 -f 2
    fat=$(u32_at "$work/fat32" 36)
    { u8 1; sector "$work/fat32" 32; sector "$work/fat32" $((32 + fat)); bytes_of "$work/fat32" $(((32 + 2 * fat) * 512)) $((64 * 512)); } >"$seeds/fat32"
fi
