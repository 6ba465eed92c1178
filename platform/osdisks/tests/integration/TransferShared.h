#pragma once

// What the two programs of the transfer-memory boot test agree on: the disk's
// name and size, the transfer memory, and the byte patterns on both sides.

#include <cstdint>

namespace TransferCheck {

constexpr char const* diskName = "XFER_DISK0";
constexpr uint32_t diskBlocks = 256;
constexpr uint32_t blockBytes = 512;

// The client's memory: 32 blocks, aligned more coarsely than the kernel places
// blocks, so that the memory can start inside its block.
constexpr uint32_t memoryBytes = 32 * blockBytes;
constexpr uint32_t memoryAlignment = 0x20000;

// The client writes these blocks through the memory, from this byte offset on.
constexpr uint32_t writtenFirst = 40;
constexpr uint32_t writtenCount = 24;
constexpr uint32_t writtenOffset = 3 * blockBytes;
// And reads these blocks into the memory, from this byte offset on.
constexpr uint32_t readFirst = 150;
constexpr uint32_t readCount = 20;
constexpr uint32_t readOffset = 7 * blockBytes;

// The client's last request, an ordinary write of this block, tells the service
// that it is done.
constexpr uint32_t doneBlock = diskBlocks - 1;

// The disk's bytes when the service starts.
inline uint8_t diskPattern(uint32_t block, uint32_t offset)
{
    return uint8_t(block * 37 + offset * 11 + (offset >> 8));
}

// What the client puts into the memory for its shared write.
inline uint8_t clientPattern(uint32_t block, uint32_t offset)
{
    return uint8_t((block ^ 0xA5) + offset * 3 + (offset >> 7));
}

}
