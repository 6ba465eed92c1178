#pragma once

#include "copyengine/CopyengineApi.h"

#include <cstdint>

// The 22-byte header in front of each group of blocks in a block stream: the tag
// "BLOCKS0.0.01", the u64 first block of the group (all ones in the end header)
// and a u16 checksum over the first ten 16-bit words.
struct COPYENGINE_API BlockGroupHeader {
    static constexpr uint32_t size = 22;
    static constexpr uint32_t tagSize = 12;
    static constexpr uint64_t endMark = ~uint64_t(0);
    // Blocks a group holds at most.
    static constexpr uint32_t maxBlocks = 0x10000;

    static void encode(uint64_t firstBlock, uint8_t* bytes);
    // The checksum of the first ten words of a header.
    static uint16_t checksum(uint8_t const* bytes);
    // The tag and the checksum are right.
    static bool isValid(uint8_t const* bytes);
    static uint64_t firstBlock(uint8_t const* bytes);
};
