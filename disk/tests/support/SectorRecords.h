#pragma once

// Drives for fuzz targets, made of input records: a u32 sector number and the
// 512 bytes put there. The first record names no sector (it goes to sector 0)
// when the input is too short for a second one; records naming sectors past the
// drive are skipped.

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void placeSectorRecords(MemoryBlockDev& device, uint8_t const* data, size_t size)
{
    bool first = true;
    while (size >= 512) {
        uint32_t sector = 0;
        if (!first || size >= 516 + 512) {
            if (size < 516)
                break;
            sector = ByteOrder::readLe32(data);
            data += 4;
            size -= 4;
        }
        first = false;
        if (sector < device.blockCount())
            std::memcpy(device.block(sector), data, 512);
        data += 512;
        size -= 512;
    }
}
