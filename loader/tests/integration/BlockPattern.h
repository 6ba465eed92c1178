#pragma once

// Blocks whose bytes follow a pattern of (block number, byte offset), for the
// programs of the boot tests that move blocks and check every byte.

#include <cstdint>

namespace BlockPattern {

using Pattern = uint8_t (*)(uint32_t block, uint32_t offset);

// Fills count blocks that hold blocks first, first + 1, ...
inline void fill(uint8_t* data, uint32_t first, uint32_t count, uint32_t blockBytes, Pattern pattern)
{
    for (uint32_t b = 0; b < count; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            data[b * blockBytes + i] = pattern(first + b, i);
    }
}

// Every byte of count blocks, from block first on, follows the pattern.
inline bool holds(uint8_t const* data, uint32_t first, uint32_t count, uint32_t blockBytes, Pattern pattern)
{
    for (uint32_t b = 0; b < count; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i) {
            if (data[b * blockBytes + i] != pattern(first + b, i))
                return false;
        }
    }
    return true;
}

}
