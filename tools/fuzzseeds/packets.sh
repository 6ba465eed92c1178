#!/bin/bash
# Packets written by the packet tool from the system's stripped images (the
# pe_images seed set) and small texts:
#   packets.sh DIRECTORY PACKET-TOOL IMAGES addon     add-on packet files, and small
#                                                     executables with packets appended
#   packets.sh DIRECTORY PACKET-TOOL IMAGES programs  add-on packets that hold a program
#                                                     first and the libraries it imports
#   packets.sh DIRECTORY PACKET-TOOL IMAGES installer installer packets ("install.dat")
#                                                     of the build's item texts
source "$(dirname "$0")/lib.sh"
tool=$1
images=$2
frame=$3
[ -x "$tool" ] || unseeded "no packet tool at $tool"
[ "$frame" = installer ] || [ -n "$(ls "$images" 2>/dev/null)" ] || unseeded "no images in $images"

printf '[autostart]\r\nstart=no\r\n\r\n[osrandom.dll]\r\npriority=12\r\narg1=one two\r\n' >"$work/autostart.ini"
printf '100 Korvane\n101 Run %%s on this computer\n105 Quit\n' >"$work/items.txt"
head -c 1500 /dev/zero | tr '\0' 'x' >"$work/data.bin"

# packet NAME FILE...: an add-on packet of the files that exist, in order, each under
# its own name; nothing when a file is missing.
packet() {
    local name=$1 file arguments=()
    shift
    for file; do
        [ -f "$file" ] || return 0
        arguments+=(--file "$(basename "$file")=$file")
    done
    run host_program "$tool" "${arguments[@]}" --addon-output "$seeds/$name"
}

# A copy of an image whose mapped sections without raw data (.bss) name a file
# offset far past the file: loaders must not look there.
far_raw_offset() {
    local pe sections table i at
    cp "$1" "$2"
    pe=$(u32_at "$2" 60)
    sections=$(u16_at "$2" $((pe + 6)))
    table=$((pe + 24 + $(u16_at "$2" $((pe + 20)))))
    for ((i = 0; i < sections; ++i)); do
        at=$((table + 40 * i))
        if [ "$(u32_at "$2" $((at + 16)))" = 0 ] && [ "$(u32_at "$2" $((at + 8)))" != 0 ]; then
            le32 0xF0000000 | dd of="$2" bs=1 seek=$((at + 20)) conv=notrunc status=none
        fi
    done
}

if [ "$frame" = programs ]; then
    [ -f "$images/pefixbase.dll" ] && far_raw_offset "$images/pefixbase.dll" "$work/pefixbase.dll"
    packet far-raw-offset "$images/pefixuser.dll" "$work/pefixbase.dll"
    packet smoke "$images/smoke.exe" "$images/smokelib.dll"
    packet fixture "$images/pefixprog.exe" "$images/pefixbase.dll" "$images/pefixuser.dll"
    packet fixture-library "$images/pefixuser.dll" "$images/pefixbase.dll"
    packet windows-import "$images/windowsimport.dll"
    packet oscore-user "$images/oscoreuser.exe" "$images/oscore.dll"
    packet loader-test "$images/ldrtestc.exe" "$images/oscore.dll" "$images/osexec.dll" "$images/ostextio.dll"
elif [ "$frame" = installer ]; then
    # Boot code stand-ins short enough for a boot sector.
    head -c 400 /dev/zero | tr '\0' 'v' >"$work/volume.bin"
    head -c 400 /dev/zero | tr '\0' 'm' >"$work/master.bin"
    printf 'Korvane boot medium\r\n' >"$work/README.TXT"
    printf '0000:0000 start\r\n' >"$work/KERNEL.MAP"
    head -c 1500 /dev/zero | tr '\0' 'b' >"$work/BOOTLDR.SYS"
    items=$(dirname "$0")/../../launcher/install-items.txt
    common=(--installer-items "$items" --volume-boot-code "$work/volume.bin" --master-boot-code "$work/master.bin")
    run host_program "$tool" "${common[@]}" --medium-file "README.TXT=$work/README.TXT" \
        --medium-file "KERNEL.MAP=$work/KERNEL.MAP" --medium-file "BOOTLDR.SYS=$work/BOOTLDR.SYS" \
        --addon-output "$work/addon" --installer-output "$seeds/medium"
    run host_program "$tool" "${common[@]}" --medium-file "README.TXT=$work/README.TXT" \
        --addon-output "$work/addon" --installer-output "$seeds/readme-only"
else
    packet small "$work/autostart.ini" "$work/data.bin"
    packet images "$work/autostart.ini" "$images/smoke.exe" "$images/smokelib.dll" "$images/osrandom.dll"
    # An executable's first bytes with the chooser and add-on packets appended, as
    # choice carries them.
    head -c 2048 "$tool" >"$work/executable"
    run host_program "$tool" --file "autostart.ini=$work/autostart.ini" --file "data.bin=$work/data.bin" \
        --chooser-items "$work/items.txt" --executable "$work/executable" --output "$seeds/executable"
fi
