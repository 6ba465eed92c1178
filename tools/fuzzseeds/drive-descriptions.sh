#!/bin/bash
# Host drive descriptions as the host's drive block devices put them together
# (product, "physical" or "logical", bus, the disks under a volume, number,
# access, file system, label, then block size, drive type and files-only), for
# the drive description fuzz target: a disk's text, a zero byte, a volume's text.
# Products and buses are this machine's (lsblk) where it has any disks.
source "$(dirname "$0")/lib.sh"

disk_text() { printf '%s\nphysical\n%s\n\n%s\nreadwrite\n\n\n512\n0\n0' "$1" "$2" "$3"; }
volume_text() { printf 'Volume %s:\nlogical\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s' "$@"; }

products=("Samsung SSD 860|IDE" "Cruzer Blade|USB" "QEMU HARDDISK|SCSI")
if command -v lsblk >/dev/null 2>&1; then
    while read -r tran model; do
        [ -n "$model" ] && products+=("$model|${tran^^}")
    done < <(lsblk -dno TRAN,MODEL 2>/dev/null | head -n 4)
fi
n=0
for product in "${products[@]}"; do
    { disk_text "${product%|*}" "${product#*|}" $n; printf '\0'
      volume_text C "${product#*|}" "$n " 2 readwrite vfat "KORVANE" 512 3 0; } >"$seeds/disk-$n"
    n=$((n + 1))
done
{ disk_text "Two disks" SCSI 1; printf '\0'; volume_text D SCSI "0 1 " 3 readonly NTFS "N/A" 0 2 1; } >"$seeds/spanned"
{ disk_text "" "" x; printf '\0'; volume_text Z "" "7 x 9" 25 "" "" "" 4096 0 1; } >"$seeds/odd"
