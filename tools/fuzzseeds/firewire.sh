#!/bin/bash
# What a 1394 controller hands the FireWire driver, in the input forms of its
# fuzz targets (see drivers/firewire/fuzz):
#   firewire.sh DIRECTORY self-ids   self-ID buffers after bus resets: a count word, then the buffer
#   firewire.sh DIRECTORY receive    receive-context bytes: a kind byte, then chunks (a length byte
#                                    times 8 plus 1, then the bytes)
#   firewire.sh DIRECTORY roms       remote configuration ROMs as a node answers them: quadlets,
#                                    most significant byte first, CRCs by Python's binascii.crc_hqx
source "$(dirname "$0")/lib.sh"
kind=$1

selfid() { echo $((0x80000000 | $1 << 24 | $2 << 14 | $3 << 6 | ${4:-0} << 4 | ${5:-0} << 2)); }
packet() { le32 "$1"; le32 $((~$1 & 0xFFFFFFFF)); }
buffer() {
    local count=$(($# * 2 + 1)) q
    le32 $((count << 2))
    le32 $((1 << 16))
    for q; do packet "$q"; done
}

self_ids() {
    buffer "$(selfid 0 2 1)" >"$seeds/lone-host"
    buffer "$(selfid 0 2 2)" "$(selfid 1 1 3 2)" "$(selfid 2 2 3)" >"$seeds/line-of-three"
    buffer "$(selfid 0 2 2)" "$(selfid 1 3 2)" "$(selfid 2 2 3 3 2)" "$(selfid 3 0 2)" \
        "$(selfid 4 2 3 3)" >"$seeds/branches"
    # An extended packet for PHY 1 (ports 3-10).
    buffer "$(selfid 0 2 2)" "$(selfid 1 2 3 1 1)" $((0x81800000 | 0xC003 << 2)) >"$seeds/extended"
}

# A request or response as a receive context stores it: header, data, trailer.
quad() { le32 "$1"; }
read_quadlet_request() { quad $((0xFFC00000 | 5 << 10 | 0x40)); quad $((0xFFC10000 | 0xFFFF)); quad 0xF0000400; quad 0x00110000; }
block_write_request() {
    quad $((0xFFC00000 | 0x10)); quad $((0xFFC10001)); quad 0x00000400; quad $(($1 << 16))
    head -c $((($1 + 3) / 4 * 4)) /dev/zero | tr "\0" "\245"; quad 0x00110000
}
quadlet_response() { quad $((0xFFC00000 | 7 << 10 | 0x60)); quad 0xFFC20000; quad 0; quad 0x04040000; quad 0x00110000; }
block_response() {
    quad $((0xFFC00000 | 8 << 10 | 0x70)); quad 0xFFC20000; quad 0; quad $(($1 << 16))
    head -c $((($1 + 3) / 4 * 4)) /dev/zero; quad 0x00110000
}
# One chunk: its length byte (length = byte * 8 + 1: the bytes are padded to fit).
chunk() {
    local file=$work/chunk size
    cat >"$file"
    size=$(stat -c %s "$file")
    local units=$(((size + 6) / 8))
    u8 "$units"
    cat "$file"
    zeros $((units * 8 + 1 - size))
}

receive() {
    { u8 0; { read_quadlet_request; block_write_request 6; } | chunk; } >"$seeds/requests"
    { u8 0; block_write_request 40 | head -c 30 | chunk; block_write_request 40 | tail -c +31 | chunk; } \
        >"$seeds/split-request"
    { u8 1; { quadlet_response; block_response 16; } | chunk; } >"$seeds/responses"
    { u8 1; block_response 1500 | head -c 1000 | chunk; block_response 1500 | tail -c +1001 | chunk; } \
        >"$seeds/long-response"
}

# ROMs laid out as IEEE 1212 has them: bus info block, root directory, unit
# directories; each CRC from an outside implementation of the CRC-16.
roms() {
    need python3
    python3 - "$seeds" <<'PY' || unseeded "python3 failed"
import binascii, struct, sys
out = sys.argv[1]
def crc(qs):
    return binascii.crc_hqx(b"".join(struct.pack(">I", q) for q in qs), 0)
def directory(entries):
    return [len(entries) << 16 | crc(entries)] + entries
def rom(guid, units):
    root_entries = [0x03000000 | guid >> 40, 0x0C0083C0] + [0] * len(units)
    body = []
    first = 6 + 2  # the first unit entry's index
    blocks = []
    at = 5 + 1 + len(root_entries)
    for i, unit in enumerate(units):
        root_entries[2 + i] = 0xD1000000 | (at - (first + i))
        blocks += directory(unit)
        at += len(unit) + 1
    quads = [0, 0x31333934, 0x0000A002, guid >> 32, guid & 0xFFFFFFFF] + directory(root_entries) + blocks
    quads[0] = 4 << 24 | (len(quads) - 1) << 16 | crc(quads[1:])
    return b"".join(struct.pack(">I", q) for q in quads)
sbp2 = lambda luns, cs=0x0104D8: [0x1200609E, 0x13010483, 0x3800609E, 0x39000000 | cs, 0x54004000] + [0x14000000 | l for l in luns]
camera = [0x1200A02D, 0x13000100]
seeds = {
    "sbp2-one-lun": rom(0x0001A30000005678, [sbp2([0])]),
    "sbp2-three-luns": rom(0x0001A30000005678, [sbp2([0, 1, 2])]),
    "camera": rom(0x0008DC0000000042, [camera, camera]),
    "camera-and-disk": rom(0x0008DC0000000043, [camera, sbp2([0], 0x010483)]),
    "minimal": struct.pack(">I", 0x010001A3),
}
for name, data in seeds.items():
    open(f"{out}/{name}", "wb").write(data)
PY
}

case $kind in
self-ids) self_ids ;;
receive) receive ;;
roms) roms ;;
*) unseeded "unknown kind $kind" ;;
esac
