/*
 * Hands out page-aligned blocks of a bus's RAM, first fit, from one table sorted by start address.
 * allocate looks for the first gap wide enough and shifts the later entries to keep the order that
 * search relies on; release closes the hole again. The table holds no lock and belongs to one bus
 * at a time.
 */
#include "hardware/device/PhysicalPool.h"

#include "hardware/device/HardwareBus.h"

namespace HostKernel {

namespace PhysicalPool {

namespace {

constexpr uint32_t pageSize = 4096;

struct Block {
    uint32_t start;
    uint32_t end;
};

// The blocks handed out, sorted by start; they belong to owner's RAM.
struct Pool {
    HardwareBus* owner = nullptr;
    Block blocks[blockLimit] = {};
    uint32_t count = 0;
};

Pool pool;

void follow(HardwareBus* bus)
{
    // Blocks of the former bus are forgotten here, without being released one by one.
    if (pool.owner != bus) {
        pool.owner = bus;
        pool.count = 0;
    }
}

}

uint32_t allocate(HardwareBus* bus, uint32_t size)
{
    if (!bus || size == 0 || size > 0xFFFFFFFFu - pageSize)
        return 0;
    follow(bus);
    uint64_t const limit = bus->ramSize() & ~uint64_t(pageSize - 1);
    // Rounds up to whole pages in 64 bits, so the sums below cannot wrap: 5000 bytes become 8192.
    uint64_t const length = (uint64_t(size) + pageSize - 1) & ~uint64_t(pageSize - 1);
    if (pool.count == blockLimit)
        return 0;
    uint64_t start = lowest;
    uint32_t slot = 0;
    // Slot count stands for the gap after the last block, up to the RAM's end; leaving the loop
    // with slot above count means no gap fits.
    for (; slot <= pool.count; ++slot) {
        uint64_t const gapEnd = slot < pool.count ? pool.blocks[slot].start : limit;
        if (start + length <= gapEnd)
            break;
        if (slot < pool.count)
            start = pool.blocks[slot].end;
    }
    if (slot > pool.count || start + length > limit)
        return 0;
    for (uint32_t i = pool.count; i > slot; --i)
        pool.blocks[i] = pool.blocks[i - 1];
    pool.blocks[slot] = { uint32_t(start), uint32_t(start + length) };
    ++pool.count;
    return uint32_t(start);
}

void release(HardwareBus* bus, uint32_t physical)
{
    if (!bus || bus != pool.owner)
        return;
    for (uint32_t i = 0; i < pool.count; ++i) {
        if (pool.blocks[i].start != physical)
            continue;
        for (uint32_t j = i + 1; j < pool.count; ++j)
            pool.blocks[j - 1] = pool.blocks[j];
        --pool.count;
        return;
    }
}

}

}
