#!/bin/bash
# IDENTIFY blocks as QEMU's IDE devices answer them, in the input form of the ATA
# rules fuzz target: the 256 words, then a u32 transfer address and a u32 byte
# count for the descriptor table. A small disk (28-bit block numbers), a disk past
# 28 bits (48-bit), a disk with its own model and serial, and a CD drive (IDENTIFY
# PACKET DEVICE); each once alone and once with two transfer shapes.
#   ata-identify.sh DIRECTORY
source "$(dirname "$0")/lib.sh"
need qemu-system-i386 truncate timeout

# identify NAME COMMAND DEVICE-OPTIONS: the 512 bytes the master of the first
# channel answers to COMMAND, read through QEMU's test protocol (no firmware runs).
identify() {
    local name=$1 command=$2 device=$3 answer
    truncate -s "${4:-64M}" "$work/$name.img"
    answer=$( {
        printf 'outb 0x1f6 0xa0\noutb 0x1f7 %s\n' "$command"
        for _ in $(seq 256); do printf 'inw 0x1f0\n'; done
    } | timeout 60 qemu-system-i386 -M pc -S -nodefaults -display none -qtest stdio -qtest-log /dev/null \
        -drive "file=$work/$name.img,if=none,id=d0,format=raw" -device "$device,drive=d0,bus=ide.0,unit=0" 2>/dev/null |
        grep '^OK 0x')
    [ "$(wc -l <<<"$answer")" = 256 ] || unseeded "QEMU gave no IDENTIFY block for $name"
    # The words little-endian, written at once (a printf per byte is slow).
    local word escaped=
    for word in $(awk '{ print $2 }' <<<"$answer"); do
        printf -v escaped '%s\\x%02x\\x%02x' "$escaped" $((word & 255)) $((word >> 8))
    done
    printf "$escaped" >"$work/$name.words"
}

identify small 0xec ide-hd
identify large 0xec ide-hd 200G
identify named 0xec "ide-hd,model=KORVANE TEST DISK,serial=KV0123456789"
identify cdrom 0xa1 ide-cd 1M

for name in small large named cdrom; do
    cp "$work/$name.words" "$seeds/$name"
    # A transfer that crosses a 64 KiB boundary, and one of many pieces.
    { cat "$work/$name.words"; le32 0x0001F000; le32 0x3000; } >"$seeds/$name-boundary"
    { cat "$work/$name.words"; le32 0x00200000; le32 0x20000; } >"$seeds/$name-pieces"
done
