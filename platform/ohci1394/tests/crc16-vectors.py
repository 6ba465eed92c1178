#!/usr/bin/env python3
# Prints the CRC-16 cases of Crc16Test.cpp: each quadlet list as big-endian bytes
# through binascii.crc_hqx (CRC-CCITT, start 0), a computation of its own.
import binascii
import struct

CASES = [
    [],
    [0],
    [0xFFFFFFFF],
    [0x31333934],
    [0x31333934, 0xE0008000, 0x0001A300, 0x12345678],
    [0x030001A3, 0x8100000D, 0x0C0083C0, 0xD1000001],
    [0x1200609E, 0x13010483, 0x3800609E, 0x390104D8, 0x54004000,
     0x3A000A08, 0x14400000, 0x17008034, 0x8100000C],
    [0x00000000, 0x00000000, 0x31333934, 0x20746F20, 0x69646500, 0, 0, 0, 0, 0],
    [0x80000001, 0x00000080, 0xDEADBEEF, 0x0BADF00D, 0x13579BDF, 0x2468ACE0],
]

for quadlets in CASES:
    data = b"".join(struct.pack(">I", q) for q in quadlets)
    words = ", ".join("0x{:08X}".format(q) for q in quadlets)
    print("    {{{{{}}}, 0x{:04X}}},".format(words, binascii.crc_hqx(data, 0)))
