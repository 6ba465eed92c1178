#!/bin/bash
# Request sequences of the programs that use a protocol or an interface, written
# in the input form of its fuzz target (see the target's source):
#   requests.sh DIRECTORY host-files   the image store's calls of the host file system
#   requests.sh DIRECTORY devices      a driver's node and the scan's questions
#   requests.sh DIRECTORY loader       the loader's requests, answers and start blocks
source "$(dirname "$0")/lib.sh"
kind=$1

text() { u8 ${#1}; printf '%s' "$1"; }

host_files() {
    # code handle arguments: 0 create, 1 open, 2 listing, 3 close, 4 count, 5 read,
    # 6 write, 7 size, 8 set size, 9 name, 10 is directory, 11 entry size, 12 free
    # space, 13 attributes, 14 the next host call fails.
    open() { u8 1; u8 0; u8 "$1"; u8 "$2"; text "$3"; }
    create() { u8 0; u8 "$1"; u8 "$2"; text "$3"; }
    on() { u8 "$1"; u8 "$2"; }
    transfer() { u8 "$1"; u8 "$2"; le32 "$3"; le32 "$4"; }
    {
        open 1 1 'C:'; create 1 1 'Korvane Images'; on 3 1
        open 1 1 'C:\Korvane Images'; create 1 1 'disk.img'; create 1 2 'disk.img\00000000'; on 3 1
        open 2 1 'C:\Korvane Images\disk.img\00000000'
        u8 8; u8 1; le32 0
        transfer 6 1 0 4096; transfer 6 1 0x30000 4; on 7 1; transfer 5 1 0x2FF80 256
        u8 13; u8 1; u8 1; on 3 1
    } >"$seeds/store-writes"
    {
        u8 2; u8 0; u8 3; text 'C:\Korvane Images'
        on 4 1; u8 9; u8 1; u8 0; u8 9; u8 1; u8 1; u8 10; u8 1; u8 0; u8 11; u8 1; u8 0
        open 2 0 'C:\Korvane Images\desktop.ini'; transfer 5 2 0 0x100; on 7 2
        u8 12; u8 0; text 'C:\Korvane Images'; u8 12; u8 0; text 'D:'
        on 14 0; open 2 0 'C:\Korvane Images\desktop.ini'; on 3 2; on 3 1; on 4 1
    } >"$seeds/store-reads"
}

devices() {
    # name, engaging step, then requests: u32 code, data, flags (1 the engaged node,
    # 2 a client looks first).
    request() { le32 "$1"; text "$2"; u8 "$3"; }
    for name in IDE0 SCSI1 AHCI0 FW2; do
        { text "$name"; u8 1; request 1 '' 2; request 1 '' 2; request 2 'x' 0; request 1 '' 1; request 0 '' 1; } \
            >"$seeds/$name"
    done
    { text "$(printf 'N%.0s' {1..26})"; u8 0; request 1 '' 0; request 0xFFFFFFFF 'data' 3; } >"$seeds/longest"
}

loader() {
    # Strings travel as a u32 length and their bytes.
    wire() { le32 ${#1}; printf '%s' "$1"; }
    { u8 0; le32 1; wire osexec.srv; } >"$seeds/start-service"
    { u8 0; le32 3; wire drvscan.exe; wire -v; wire 'C:\Korvane Images'; } >"$seeds/start-arguments"
    { u8 0; le32 2; wire gfx.srv; wire 16; le32 2; wire PATH; wire /; wire LANG; wire de; } >"$seeds/start-environment"
    { u8 1; u8 0; wire osexec.dll; } >"$seeds/request-load"
    { u8 1; u8 1; wire oscore.dll; wire _ZN3Sys4infoEj; } >"$seeds/request-symbol"
    { u8 1; u8 2; le32 5; } >"$seeds/request-name"
    { u8 1; u8 3; le32 0x10001000; } >"$seeds/request-address"
    { u8 2; le32 1; le32 1; le32 0; le32 2; le32 0; le32 0; le32 0x10001000; le32 0x10201000; le32 0; } >"$seeds/answer-load"
    { u8 2; le32 0; } >"$seeds/answer-refused"
    { u8 3; le32 0x10001234; } >"$seeds/answer-symbol"
}

case $kind in
host-files) host_files ;;
devices) devices ;;
loader) loader ;;
*) unseeded "no requests of kind $kind" ;;
esac
