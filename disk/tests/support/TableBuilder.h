#pragma once

// Writes partition table sectors into a memory device, byte by byte, for tests
// that need tables no tool would write.

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/ByteOrder.h"

#include <cstdint>

struct RawEntry {
    uint8_t boot = 0;
    uint8_t type = 0;
    uint32_t start = 0; // as stored: relative where the table is an extended one
    uint32_t count = 0;
    uint8_t startChs[3] = { 0xFE, 0xFF, 0xFF };
    uint8_t endChs[3] = { 0xFE, 0xFF, 0xFF };
};

inline RawEntry rawEntry(uint8_t type, uint32_t start, uint32_t count, uint8_t boot = 0)
{
    RawEntry entry;
    entry.type = type;
    entry.start = start;
    entry.count = count;
    entry.boot = boot;
    return entry;
}

inline void putEntry(MemoryBlockDev& device, uint32_t sector, uint32_t slot, RawEntry const& entry)
{
    uint8_t* at = device.block(sector) + 0x1BE + 16 * slot;
    at[0] = entry.boot;
    at[1] = entry.startChs[0];
    at[2] = entry.startChs[1];
    at[3] = entry.startChs[2];
    at[4] = entry.type;
    at[5] = entry.endChs[0];
    at[6] = entry.endChs[1];
    at[7] = entry.endChs[2];
    ByteOrder::writeLe32(at + 8, entry.start);
    ByteOrder::writeLe32(at + 12, entry.count);
}

inline void sign(MemoryBlockDev& device, uint32_t sector)
{
    device.block(sector)[510] = 0x55;
    device.block(sector)[511] = 0xAA;
}

// A table sector with its signature and up to four entries in slots 0, 1, ...
inline void putTable(MemoryBlockDev& device, uint32_t sector, std::initializer_list<RawEntry> entries)
{
    uint32_t slot = 0;
    for (RawEntry const& entry : entries)
        putEntry(device, sector, slot++, entry);
    sign(device, sector);
}
