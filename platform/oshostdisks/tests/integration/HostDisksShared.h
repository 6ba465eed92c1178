#pragma once

// What the host-drive boot test and its program agree on: the drive's size, the
// byte patterns of its blocks before and after the program's writes, and the file
// the program leaves on the volume.

#include <cstdint>

namespace HostDisksCheck {

constexpr uint32_t driveBlocks = 4096;
constexpr uint32_t blockBytes = 512;

// The drive's bytes as the test writes them.
inline uint8_t original(uint32_t block, uint32_t offset)
{
    return uint8_t(block * 131 + offset * 7 + (block >> 8));
}

// Blocks the program writes with write(), and through shared memory.
constexpr uint32_t writtenFirst = 100;
constexpr uint32_t writtenCount = 64;
constexpr uint32_t sharedFirst = 1000;
constexpr uint32_t sharedCount = 128;

inline uint8_t written(uint32_t block, uint32_t offset)
{
    return uint8_t(block ^ (offset * 13) ^ 0x5A);
}

inline uint8_t sharedPattern(uint32_t block, uint32_t offset)
{
    return uint8_t((block + offset) * 29 + 3);
}

// The drive's bytes after the program.
inline uint8_t expected(uint32_t block, uint32_t offset)
{
    if (block >= writtenFirst && block < writtenFirst + writtenCount)
        return written(block, offset);
    if (block >= sharedFirst && block < sharedFirst + sharedCount)
        return sharedPattern(block, offset);
    return original(block, offset);
}

constexpr char const* fileText = "written through the host's files\n";
constexpr uint32_t fileBytes = 33;

}
