#pragma once

// The module's side of a U320 bring-up for tests: the layer's entry table, the
// initialization and adapter blocks, the callbacks handed over and the memory
// of each category the layer asks for. The chip behind the callbacks is the
// test's (the fake chip or the host's model).

#include "drivers/scsi/u320/U320Layer.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace U320::Testing {

struct EntryBench {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    ChipEntryTable table = {};
    alignas(8) uint8_t initMemory[initBlockBytes] = {};
    alignas(8) uint8_t adapterMemory[adapterBlockBytes] = {};
    ChipHandle init = 0;
    ChipHandle adapter = 0;
    std::vector<std::vector<uint8_t>> memory;

    // Entries 1-7: the table, the blocks for the chip of blockId, the callbacks.
    void bringUp(OsmCallbacks& callbacks, OsmAdapterContext* context, uint32_t blockId)
    {
        u320FillEntryTable(&table, sizeof table);
        init = table.createInitBlock(initMemory);
        adapter = table.createAdapterBlock(init, adapterMemory, context, PciLocation {}, blockId);
        table.setOsmCallbacks(adapter, &callbacks, sizeof callbacks);
    }

    // Where a category's memory goes: the test may place it itself (returning
    // its address, aligned as asked) or change its size; null takes heap
    // memory aligned to 256 bytes.
    using Place = std::function<uint8_t*(uint32_t category, uint32_t* bytes)>;

    // Entries 8 and 9 for every category the layer asks for, as the module
    // does it.
    void giveMemory(uint32_t pciId, Place const& place = {})
    {
        uint32_t kind, second, record, mask;
        for (uint32_t k = 0;; ++k) {
            uint32_t bytes = table.memoryNeeded(init, adapter, pciId, k, &kind, &second, &record, &mask);
            if (bytes == 0)
                break;
            uint8_t* at = place ? place(k, &bytes) : nullptr;
            if (!at)
                at = heap(bytes);
            EXPECT_EQ(table.setMemory(adapter, k, kind, at, bytes), Accepted);
        }
    }

    uint8_t* heap(uint32_t bytes)
    {
        constexpr uintptr_t align = 256;
        memory.emplace_back(bytes + align);
        return reinterpret_cast<uint8_t*>((uintptr_t(memory.back().data()) + align - 1) & ~(align - 1));
    }

    AdapterControlBlock& block() { return *reinterpret_cast<AdapterControlBlock*>(adapterMemory); }
    HwContext& hw() { return block().hw; }
};

}
