#pragma once

// The input form of the FAT volume fuzz targets: the volume's bytes from block 0
// on, the parameters read from the input's end (the device size first, then
// whether the last block repeats over the rest of a device of up to 4096 blocks,
// then each target's own).

#include "disk/tests/support/FakeBlockDev.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fatfuzz {

// Reads the parameters from the end of the input; zeros when it is used up.
class Parameters {
public:
    Parameters(uint8_t const* data, size_t size)
        : m_data(data)
        , m_left(size)
    {
    }
    uint32_t next(uint32_t bytes)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes && m_left > 0; ++i)
            value = value << 8 | m_data[--m_left];
        return value;
    }

private:
    uint8_t const* m_data;
    size_t m_left;
};

// Devices up to this many blocks are one piece of memory; larger ones keep only
// the blocks the input gives or a write touches, the rest reading as zeros.
constexpr uint32_t wholeDeviceBlocks = 4096;

// A memory device of 1 to maxBlocks blocks holding the input's bytes; its size
// takes sizeBytes bytes of the parameters (2, or 3 for volumes up to their
// boot sector's size however large).
inline Ref<MemoryBlockDev> device(uint8_t const* data, size_t size, Parameters& parameters, uint32_t maxBlocks,
                                  uint32_t sizeBytes = 2)
{
    uint32_t const blocks = std::max<uint32_t>(
        1, std::min<uint32_t>(maxBlocks, parameters.next(sizeBytes) % (maxBlocks + 1)));
    size_t const used = std::min<size_t>(size, size_t(blocks) * 512);
    bool const repeat = (parameters.next(1) & 1) != 0;
    if (blocks > wholeDeviceBlocks) {
        Ref<MemoryBlockDev> sparse = MemoryBlockDev::create(blocks);
        for (size_t at = 0; at < used; at += 512)
            std::memcpy(sparse->block(uint32_t(at / 512)), data + at, std::min<size_t>(512, used - at));
        return sparse;
    }
    Ref<MemoryBlockDev> made = MemoryBlockDev::create(blocks, 512, data, used);
    // A small image often repeats its last block over the rest of the device, so
    // that FATs and directories hold something.
    if (repeat) {
        for (uint32_t b = uint32_t((used + 511) / 512); used >= 512 && b < blocks; ++b)
            std::memcpy(made->block(b), made->block(uint32_t(used / 512) - 1), 512);
    }
    return made;
}

}
