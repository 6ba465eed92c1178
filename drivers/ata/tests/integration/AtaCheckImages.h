#pragma once

// The image files of the ATA and AHCI services' boot tests, as the host writes
// them and expects them back.
#include "drivers/ata/tests/integration/AtaCheckShared.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace AtaCheck {

// The first blocks of disk's image as the test writes them.
inline std::vector<char> patternBlocks(uint32_t disk, uint32_t blocks = diskBlocks)
{
    std::vector<char> bytes(size_t(blocks) * blockBytes);
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[size_t(b) * blockBytes + i] = char(diskByte(disk, b, i));
    }
    return bytes;
}

// The blocks from start as the program writes them.
inline std::vector<char> writtenBlocks(uint32_t disk, uint32_t start, uint32_t count)
{
    std::vector<char> bytes(size_t(count) * blockBytes);
    fillWritten(reinterpret_cast<uint8_t*>(bytes.data()), disk, start, count);
    return bytes;
}

// The first diskBlocks of the image once the program has written its ranges.
inline std::vector<char> expectedBlocks(uint32_t disk)
{
    std::vector<char> bytes = patternBlocks(disk);
    for (Range const& range : writes) {
        std::vector<char> const written = writtenBlocks(disk, range.start, range.count);
        std::copy(written.begin(), written.end(), bytes.begin() + ptrdiff_t(range.start) * blockBytes);
    }
    return bytes;
}

}
