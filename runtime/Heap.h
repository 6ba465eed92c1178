#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// The memory allocator of the process: blocks up to 1904 bytes come from eight
// size classes carved out of 4096-byte pages, larger ones are whole pages
// committed by the kernel (and so page-aligned).
class OSCORE_API Heap {
public:
    // Null for 0 bytes and when no memory can be had.
    static void* alloc(uint32_t size);
    // Null does nothing; an address that is no allocated block is ignored.
    static void free(void* address);
    // Empties the size classes and creates the heap lock; true when the lock exists.
    static bool init();
    // Returns the cached empty pages to the kernel.
    static void releaseCache();
    // True for a consistent heap.
    static bool validate(uint32_t* problem);

    // The page layout.
    static constexpr uint32_t pageSize = 4096;
    static constexpr uint32_t headerSize = 284;
    static constexpr uint32_t slotArea = pageSize - headerSize; // 3812
    static constexpr uint32_t classCount = 8;
    static constexpr uint32_t largestSlot = 1904;
    static constexpr uint32_t cachedPageLimit = 8;
};

// Slot sizes of the eight classes; a request goes to the first class that holds it.
constexpr uint32_t heapClassSizes[Heap::classCount] = { 16, 32, 64, 116, 236, 476, 952, 1904 };

constexpr uint32_t heapSlotCount(uint32_t classIndex)
{
    return Heap::slotArea / heapClassSizes[classIndex];
}

static_assert(heapSlotCount(0) == 238 && heapSlotCount(1) == 119 && heapSlotCount(2) == 59 && heapSlotCount(3) == 32
                  && heapSlotCount(4) == 16 && heapSlotCount(5) == 8 && heapSlotCount(6) == 4 && heapSlotCount(7) == 2,
              "slots per page follow from the 284-byte header");
