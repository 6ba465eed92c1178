#!/bin/bash
# What this machine's kernel writes in /proc/self/mountinfo, /proc/swaps and the
# sysfs attributes of its disks, as the sysfs text fuzz target reads it: mountinfo,
# swaps, the disk's "dev" and "size" and its partitions' "dev", each ended by a
# zero byte. Plus one machine of the same shape written out here, with a
# /proc/self/fdinfo text last.
source "$(dirname "$0")/lib.sh"

nul() { printf '\0'; }
count=0
for disk in /sys/block/*; do
    [ -r "$disk/dev" ] && [ $count -lt 6 ] || continue
    count=$((count + 1))
    {
        cat /proc/self/mountinfo 2>/dev/null; nul
        cat /proc/swaps 2>/dev/null; nul
        cat "$disk/dev"; nul
        cat "$disk/size" 2>/dev/null; nul
        for partition in "$disk"/*/partition; do
            [ -r "$partition" ] && { cat "$(dirname "$partition")/dev"; nul; }
        done
    } >"$seeds/$(basename "$disk")"
done
{
    printf '22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n'
    printf '40 22 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw,fmask=0022\n'
    printf '41 22 0:45 / /run/user rw - tmpfs tmpfs rw\n'; nul
    printf 'Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n/dev/sda3                               partition\t1048572\t\t0\t\t-2\n'; nul
    printf '8:0\n'; nul; printf '41943040\n'; nul; printf '8:1\n'; nul; printf '8:2\n'; nul; printf '8:3\n'; nul
    printf 'pos:\t0\nflags:\t012100000\nmnt_id:\t40\nino:\t12\n'
} >"$seeds/written"
