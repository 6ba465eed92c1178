#!/bin/bash
# Request sequences of the programs that use a protocol or an interface, written
# in the input form of its fuzz target (see the target's source):
#   requests.sh DIRECTORY host-files   the image store's calls of the host file system
#   requests.sh DIRECTORY devices      a driver's node and the scan's questions
#   requests.sh DIRECTORY loader       the loader's requests, answers and start blocks
#   requests.sh DIRECTORY kernel-calls a program's numbered calls
#   requests.sh DIRECTORY disk-requests   requests of the disk protocol, one each
#   requests.sh DIRECTORY disk-sessions   a client's requests to a block-device service
#   requests.sh DIRECTORY host-paths   paths the host image store hands the host
#   requests.sh DIRECTORY ohci-programs  a 1394 driver's register writes and context programs
#   requests.sh DIRECTORY chip78xx-programs  a 78xx layer's register writes, FIFOs and command blocks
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

kernel_calls() {
    # Word arguments: a u32, an earlier answer by its index, a small number, an
    # address in a region of the input.
    raw() { u8 0; le32 "$1"; }
    answer() { u8 1; u8 "$1"; }
    small() { u8 $(($1 << 2 | 2)); }
    region() { u8 "$1"; le32 "$2"; }
    bytes() { le16 ${#1}; printf '%s' "$1"; }
    # A server port, a client that connects, a request, its answer.
    {
        u8 0; text /fuzz                        # answers 1, port handle, port id
        u8 2; answer 2; text ''                 # by id: 1, connection
        u8 6; raw 0x42; bytes 'request data'    # 1, message
        u8 3; answer 6; answer 4
        u8 1; answer 1                          # the connection request
        u8 5; answer 9; small 7
        u8 1; answer 1                          # the message
        u8 7; answer 12
        u8 6; small 1; bytes 'answer'
        u8 8; answer 12; answer 14
        u8 9; answer 6; u8 7; answer 6; u8 4; answer 4
        u8 2; small 0; text /fuzz; u8 10; small 5; answer 4
    } >"$seeds/ports"
    # Regions reserved, committed, decommitted, shared and freed.
    {
        u8 17; u8 0; u8 0; small 0; raw 0x20000
        u8 17; u8 1; u8 1; region 0 0x1000; raw 0x3000
        u8 20; region 0 0x2000; raw 0x1000
        u8 23; u8 1; region 0 0x8000; raw 0x2000; small 1
        u8 24; answer 2; u8 25; answer 1; small 1; raw 1
        u8 21; raw 0x10000; u8 22; region 1 0
        u8 26; raw 0x2000; u8 1; u8 27; answer 5; u8 28; answer 4; raw 1; small 1
        u8 19; region 0 0
    } >"$seeds/memory"
    # Threads, semaphores, add-on files, processes and the machine.
    {
        u8 12; text worker; small 16; raw 0x10000; small 0
        u8 13; answer 0; u8 14; answer 0; small 20; u8 15; answer 0
        u8 16; small 1; u8 44; answer 1; u8 45; answer 1
        u8 29; text big.bin; u8 30; answer 3; raw 100; u8 31; answer 3; raw 4990; u8 32; answer 3; u8 1
        u8 30; answer 3; raw 4096; u8 29; text missing.txt
        u8 33; text startup.exe; small 1; bytes 'start block'
        u8 34; u8 36; small 0; u8 1; u8 36; raw 1; u8 0; u8 37; u8 1; u8 37; u8 0
        u8 38; small 0; small 0; small 0; small 0; small 0
        u8 38; raw 0x20010; small 0; small 0; small 0; small 0; bytes w32DriveOpen
        u8 39; bytes 'debug text'; small 10
        u8 40; raw 0x14004; small 4; small 1; small 0; small 0
        u8 41; u8 42; small 1; u8 42; raw 9; u8 43; u8 2; u8 46; raw 0xFFFFFFFF
        u8 47; small 0; small 0; small 0; small 0; small 0
    } >"$seeds/machine"
}

# Codes of the disk request protocol.
disk_requests() {
    wire() { le32 ${#1}; printf '%s' "$1"; }
    { le32 0; } >"$seeds/block-count"
    { le32 2; le32 0; le32 16; } >"$seeds/read"
    { le32 2; le32 0xFFFFFFFF; le32 1; } >"$seeds/identify"
    { le32 3; le32 8; le32 2; head -c 1024 /dev/zero | tr '\0' 'w'; } >"$seeds/write"
    { le32 5; le32 0x12345; } >"$seeds/attach"
    { le32 6; le32 100; le32 8; le32 0x1000; } >"$seeds/read-shared"
    { le32 9; le32 0x2000000; } >"$seeds/options"
    # A description reply: eight Strings, as a host drive describes itself.
    { le32 4; wire SCSI; wire N/A; wire 0; wire N/A; wire 'QEMU HARDDISK'; wire N/A; wire QEMU
      wire "$(printf 'QEMU HARDDISK\nphysical\nSCSI\n\n0\nreadwrite\n\n\n512\n0\n0')"; } >"$seeds/description"
}

# A session with the service over a small memory disk: per request its code,
# data length, asked blocks (u16), whether the shared memory's token goes in, and
# the data.
disk_sessions() {
    request() { u8 "$1"; u8 "$2"; le16 "$3"; u8 "$4"; }
    {
        u8 0; u8 10
        request 0 0 0 0; request 1 0 0 0; request 10 0 0 0; request 11 0 0 0; request 8 0 0 0
        request 2 8 0 0; le32 0; le32 2
        request 2 8 0 0; le32 0xFFFFFFFF; le32 1
        request 3 8 1 0; le32 1; le32 1
        request 4 0 0 0
        request 5 4 0 1; le32 0
        request 6 12 0 0; le32 0; le32 2; le32 0
        request 7 12 0 0; le32 3; le32 1; le32 512
        request 9 4 0 0; le32 0x2000000
        request 5 4 0 0; le32 0
    } >"$seeds/session-512"
    {
        u8 3; u8 0
        request 5 4 0 1; le32 0; request 6 12 0 0; le32 0; le32 3; le32 0
        request 3 8 4 0; le32 60; le32 4; request 2 8 0 0; le32 60; le32 8
    } >"$seeds/session-4096"
}

host_paths() {
    n=0
    for path in 'C:' 'C:\' 'c:\Korvane Images' 'C:\Korvane Images\disk.img\00000000' \
        'D:\Korvane Images\desktop.ini' 'Z:\a\..\b' 'C:\.\x\\y' 'C:/mixed\separators/'; do
        printf '%s' "$path" >"$seeds/path-$n"
        n=$((n + 1))
    done
}

ohci_programs() {
    # The model's RAM area starts at 0x100000; see hostkernel/fuzz/OhciModelFuzz.cpp.
    reg() { u8 0; le16 "$1"; le32 "$2"; }
    mem() { u8 1; le16 "$1"; le16 $((4 * ($# - 1))); shift; for q; do le32 "$q"; done; }
    step() { u8 2; }
    bring_up() {
        reg 0x50 0x000C0000; reg 0x54 0x40000000; reg 0x64 0x10F800; reg 0xE0 0x200; reg 0x50 0x20000
        for filter in 0x100 0x108 0x110 0x118; do reg $filter 0xFFFFFFFF; done
        reg 0x88 0x80030033; reg 0xEC 0x8100; reg 0xEC 0x41FF; step; reg 0x84 0x30000
        # The AR response and request contexts: two INPUT_MORE descriptors each.
        mem 0x1000 0x280C1000 0x102000 0x101011 0x1000 0x280C1000 0x103000 0x101001 0x1000
        reg 0x1EC 0x101001; reg 0x1E0 0x8000
        mem 0x1100 0x280C0040 0x105000 0x101111 0x40 0x280C0040 0x105100 0 0x40
        reg 0x1CC 0x101101; reg 0x1C0 0x8000
    }
    {
        bring_up
        # A quadlet read of the remote ROM, then a block read of its bus info block.
        mem 0x4000 0x123C000C 0 0 0 0x140 0xFFC0FFFF 0xF0000400 0
        reg 0x18C 0x104002; reg 0x180 0x8000; step
        mem 0x4100 0x02000010 0 0 0 0x150 0xFFC0FFFF 0xF0000400 0x140000 0x103C0000 0 0 0
        reg 0x184 0xFFFFFFFF; reg 0x18C 0x104103; reg 0x180 0x8000; step; reg 0x1E0 0x1000; step
    } >"$seeds/rom-reads"
    {
        bring_up
        # Remote requests: a physical read and write, the ROM, a write into the AR request buffers.
        u8 3; u8 0; u8 4; le16 0; le32 0x102000; le16 0
        u8 3; u8 0; u8 1; le16 0; le32 0x106000; le16 8
        u8 3; u8 0; u8 5; le16 0xFFFF; le32 0xF0000400; le16 20
        reg 0x114 0xFFFFFFFF; reg 0x11C 0xFFFFFFFF
        u8 3; u8 0; u8 1; le16 1; le32 0; le16 100; step; step
        u8 4; u8 1; step; u8 4; u8 2; step; u8 4; u8 0
    } >"$seeds/remote-requests"
}

chip78xx_programs() {
    # The model's block area starts at 0x100000; see hostkernel/fuzz/Chip78xxModelFuzz.cpp.
    reg() { u8 0; u8 "$1"; u8 "$2"; }
    word() { reg "$1" $(($2 & 0xFF)); reg $(($1 + 1)) $(($2 >> 8 & 0xFF)); reg $(($1 + 2)) $(($2 >> 16 & 0xFF)); reg $(($1 + 3)) $(($2 >> 24)); }
    mem() { u8 1; le16 "$1"; le16 $((4 * ($# - 1))); shift; for q; do le32 "$q"; done; }
    step() { u8 2; }
    # Paused out of reset, the program in, the FIFOs at 0x100000 and 0x101000,
    # N = 4, running at the idle entry.
    start() {
        reg 0x87 0x04; u8 4
        word "$1" 0x100000; word "$2" 0x101000; reg "$3" 5; reg "$4" 0xFF
        reg 0x62 0; reg 0x63 0; reg 0x68 0x80; reg 0x87 0x02
    }
    {
        u8 0; start 0x3C 0x4E 0x78 0x4D; reg 0x5E 0xFF
        # READ(10) with three elements, then a 16-byte CDB by address.
        mem 0x0000 0x102000 1 0x102040 2
        mem 0x2000 0x28 0 0x1 0x080A0000 0x103000 0 0x104000 0x200 0 0 0 0 0 0 0 0
        mem 0x3000 0x104000 0x200 0x105000 0x100 0x106000 0x80000100
        mem 0x2040 0x103100 0 0 0x00500100 0 0 0 0 0 0 0 0 0 0 0 0
        mem 0x3100 0x88 0 0 0x01000000
        reg 0x3A 2; step; reg 0x92 0x0F; reg 0x0C 0xFF; reg 0x87 0x02; step
        # A message-only block on the post-first list.
        reg 0x90 3; reg 0xAC 0x08; reg 0xAD 2; reg 0xAE 0x40; reg 0xB0 0x0C; reg 0xC6 0xFF
        reg 0x5F 3; reg 0x5E 3; reg 0x87 0x02; step; reg 0x92 0x01; reg 0x87 0x02; step
    } >"$seeds/mode0-commands"
    {
        u8 2; start 0x40 0x48 0x5C 0x5B; word 0x50 0x102000
        mem 0x0000 0x00000100
        mem 0x2000 0x0A000100 0x103000 0x28 0 0x1 0x104000 0x200 0
        mem 0x2020 0x40000208 0x600 0 0 0 0 0 0
        mem 0x3000 0x105000 0x80000200
        reg 0x58 2; step; reg 0x92 0x0F; reg 0x87 0x02; step
    } >"$seeds/mode3-commands"
}

case $kind in
host-files) host_files ;;
chip78xx-programs) chip78xx_programs ;;
ohci-programs) ohci_programs ;;
host-paths) host_paths ;;
disk-requests) disk_requests ;;
disk-sessions) disk_sessions ;;
kernel-calls) kernel_calls ;;
devices) devices ;;
loader) loader ;;
*) unseeded "no requests of kind $kind" ;;
esac
