#pragma once

// Entry points whose work is the same in every chip layer, on the layer's
// adapter block A (callbacks, memoryRequirements, ownScanMemory, ownIoBlock).

#include "drivers/scsi/chiplayer/ChipBlocks.h"

namespace ChipLayer {

// The module's callback table, as much of it as the module gave.
template <class A> uint32_t takeCallbacks(A* a, const OsmCallbacks* table, uint32_t bytes)
{
    const uint32_t n = bytes < sizeof(OsmCallbacks) ? bytes : uint32_t(sizeof(OsmCallbacks));
    const uint8_t* from = reinterpret_cast<const uint8_t*>(table);
    uint8_t* to = reinterpret_cast<uint8_t*>(&a->callbacks);
    for (uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
    return 0;
}

// The memory of one category: the table's categories below tableCount, then
// the scan memory and the own IoBlock; 1 for any other category.
template <class A>
uint32_t takeMemory(A* a, uint32_t category, void* address, uint32_t bytes, uint32_t tableCount, uint32_t ownScan,
                    uint32_t ownIoBlock)
{
    if (category < tableCount) {
        a->memoryRequirements[category].hostAddress = uint32_t(uintptr_t(address));
        a->memoryRequirements[category].size = uint16_t(bytes > 0xFFFF ? 0xFFFF : bytes);
        return 0;
    }
    if (category == ownScan) {
        a->ownScanMemory = static_cast<uint8_t*>(address);
        return 0;
    }
    if (category == ownIoBlock) {
        a->ownIoBlock = static_cast<uint8_t*>(address);
        return 0;
    }
    return 1;
}

}
