#pragma once

// The packet formats of choice, shared by their writer (tools/packet), the
// launcher's reader and the host kernel's add-on reader. All numbers are
// little-endian.
//
// Trailer: the last 8 bytes of the file carrying packets: u32 tag, u32 value.
// Tag equal to a packet's tag: value is that packet's offset, and the packet
// runs up to the trailer. Tag directoryTag: value is the offset of a packet
// directory: u32 count, u32 directoryMagic, count x {u32 tag, u32 offset,
// u32 size}.
//
// Add-on packet (ADON): 56-byte entries {32-byte zero-terminated name, u32
// size, attribute bytes 36, 37, u16 at 38, bytes 40, 41, 42, 13 unused bytes},
// ended by an entry whose first four bytes are zero; the files follow the
// terminating entry in directory order, unpadded.
//
// DAT packet: a 14-byte header {u32 datMagic, u16 item count, u16 version, u16
// 0, u32 offset of the item directory}, item entries of 12 bytes {u8 0, u16 id
// (unaligned), u8 0, u32 data offset from the packet start, u32 size}; the
// item data are raw bytes.

#include "runtime/ByteOrder.h"

#include <cstdint>

namespace PacketFormat {

constexpr uint32_t trailerSize = 8;
constexpr uint32_t directoryTag = 0x52494401; // 01 'D' 'I' 'R'
constexpr uint32_t directoryMagic = 0x52494402; // 02 'D' 'I' 'R'
constexpr uint32_t directoryHeaderSize = 8;
constexpr uint32_t directoryEntrySize = 12;

constexpr uint32_t installerTag = 0x54534E49; // "INST"
constexpr uint32_t addonTag = 0x4E4F4441; // "ADON"
constexpr uint32_t chooserTag = 0x12345673;

constexpr uint32_t addonEntrySize = 56;
constexpr uint32_t addonNameSize = 32; // with the terminating zero
constexpr uint32_t addonSizeOffset = 32;

constexpr uint32_t datMagic = 0xFEAFBEBA;
constexpr uint32_t datHeaderSize = 14;
constexpr uint16_t datVersion = 1;
constexpr uint32_t datItemEntrySize = 12;

// Reads size bytes at offset of some file; false when they are not all there.
using PacketReader = bool (*)(void* source, uint64_t offset, void* buffer, uint32_t size);

// Finds the packet with the tag through the trailer of a file of fileLength
// bytes: its offset, and its size (up to the trailer in the simple form). False
// when the file names no such packet or a field points outside the file. trace,
// when given, hears "magic 1 found" (simple form), "magic 2 found" (directory
// tag) and "magic 3 found" (directory magic).
inline bool locatePacket(uint32_t wantedTag, PacketReader read, void* source, uint64_t fileLength, uint32_t& offset,
                         uint32_t& size, void (*trace)(char const* text) = nullptr)
{
    if (fileLength < trailerSize || fileLength > 0xFFFFFFFFull)
        return false;
    uint8_t trailer[trailerSize];
    if (!read(source, fileLength - trailerSize, trailer, trailerSize))
        return false;
    uint32_t const tag = ByteOrder::readLe32(trailer);
    uint32_t const value = ByteOrder::readLe32(trailer + 4);
    uint64_t const end = fileLength - trailerSize;
    if (tag == wantedTag) {
        if (trace)
            trace("magic 1 found\n");
        if (value > end)
            return false;
        offset = value;
        size = static_cast<uint32_t>(end - value);
        return true;
    }
    if (tag != directoryTag)
        return false;
    if (trace)
        trace("magic 2 found\n");
    uint8_t head[directoryHeaderSize];
    if (uint64_t(value) + directoryHeaderSize > end || !read(source, value, head, directoryHeaderSize))
        return false;
    if (ByteOrder::readLe32(head + 4) != directoryMagic)
        return false;
    if (trace)
        trace("magic 3 found\n");
    uint32_t const count = ByteOrder::readLe32(head);
    if (uint64_t(count) * directoryEntrySize > end - value - directoryHeaderSize)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[directoryEntrySize];
        if (!read(source, uint64_t(value) + directoryHeaderSize + uint64_t(i) * directoryEntrySize, record,
                  directoryEntrySize))
            return false;
        if (ByteOrder::readLe32(record) != wantedTag)
            continue;
        uint32_t const packetOffset = ByteOrder::readLe32(record + 4);
        uint32_t const packetSize = ByteOrder::readLe32(record + 8);
        if (uint64_t(packetOffset) + packetSize > fileLength)
            return false;
        offset = packetOffset;
        size = packetSize;
        return true;
    }
    return false;
}

}
