// Runs the queue routines on a chip whose registers, completion ring and
// command blocks hold whatever the input gives: chain links, selection
// links, counts and list positions all come from the chip. Every routine
// ends, reads nothing outside the ring, the blocks or the data list, and
// reports no more completions than the ring holds.
//
// Input: u8 mode (index into the six), u8 slot count, u8 routine, then the
// 256 registers, the on-chip slots, the ring and the blocks, as far as it goes.
#include "drivers/scsi/u160/U160Direct.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Ring.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Withdraw.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include "runtime/tests/support/FakeKernel.h"
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace U160;

namespace {

constexpr uint32_t slotsMax = 32;
constexpr uint32_t listEntries = 4;

struct Chip {
    uint8_t reg[registerBytes] = {};
    uint8_t slots[slotsMax][slotWindowBytes] = {};
};
Chip* chip;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint8_t& at(uint8_t r)
{
    if (r >= RegSlotWindow && r < RegSlotWindow + slotWindowBytes)
        return chip->slots[chip->reg[RegSlotSelect] % slotsMax][r - RegSlotWindow];
    return chip->reg[r];
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The layer's waits read the clock, which moves on at every read.
    static FakeKernelStarted kernel(FakeKernelStarted::fuzzStepMs);
    FuzzInput in(data, size);
    uint8_t const mode = sequencerModes[in.byte() % (sizeof(sequencerModes) / sizeof(sequencerModes[0]))];
    uint8_t const n = uint8_t(commandBlocksMin + in.byte() % (slotsMax - commandBlocksMin + 1));
    uint8_t const routine = in.byte();

    Chip c;
    chip = &c;
    in.fill(c.reg, sizeof(c.reg));
    in.fill(&c.slots[0][0], sizeof(c.slots));

    static AdapterBlock block;
    std::memset(&block, 0, sizeof(block));
    block.registers.read8 = [](IoHandle, uint32_t r) { return at(uint8_t(r)); };
    block.registers.write8 = [](IoHandle, uint32_t r, uint8_t v) { at(uint8_t(r)) = v; };
    block.callbacks.GetBusAddress = [](OsmAdapterContext*, uint32_t, void* v) { return uint32_t(uintptr_t(v)); };
    Hw* hw = &block.hardware;
    hw->registerAccess = &block.registers;
    hw->targetCount = targetsMax;
    hw->modeIndex = mode;
    hw->variantIndex = variantOfMode(mode);
    require(bindTables(hw));
    hw->requestSlotCount = n;
    hw->busyTableBound = n;

    std::vector<uint8_t> ring((n + 1u) * ringEntryBytes);
    std::vector<uint8_t> blocks(n * commandBlockBytesLarge);
    std::vector<Req*> table(n);
    std::vector<SlotDescriptor> descriptors(n);
    hw->completionRing = ring.data();
    hw->commandBlocks = blocks.data();
    hw->slotTable = table.data();
    hw->slotDescriptors = descriptors.data();
    initSlotPool(hw);
    in.fill(ring.data(), ring.size());
    in.fill(blocks.data(), blocks.size());
    hw->ringRead = uint8_t(in.byte() % (n + 1u));
    hw->ringPhase = in.byte();
    hw->postedCount = in.byte();
    hw->adapterWait.reset();
    for (auto& q : hw->targetQueues)
        q.reset(2, 4);

    std::vector<TargetUnit> units(n);
    std::vector<RequestBlock> requests(n);
    std::vector<uint8_t> io(n * ioBlockWide.size);
    DataListElement list[listEntries];
    in.fill(reinterpret_cast<uint8_t*>(list), sizeof(list));
    for (uint8_t s = 0; s < n; ++s) {
        uint8_t const target = in.byte() % targetsMax;
        units[s] = { hw, target, uint8_t(in.byte() % 8), &hw->targetSettings[target], &hw->targetQueues[target] };
        RequestBlock& r = requests[s];
        r.head.kind = ChipLayer::KindCommand;
        r.head.owner = &units[s];
        r.head.slot = s;
        r.slotDescriptor = &descriptors[s];
        r.head.scsiStatus = in.byte() & ChipLayer::ScsiCheckCondition;
        r.ioBlock = reinterpret_cast<IoBlock*>(&io[s * ioBlockWide.size]);
        IoBlockView v(r.ioBlock, ioBlockWide);
        v.set(IoField::DataListVirtual, uint32_t(uintptr_t(list)));
        v.set(IoField::DataListBus, 0x1000);
        v.set(IoField::DataListLength, sizeof(list));
        v.set(IoField::SenseLength, in.byte());
        table[s] = (in.byte() & 3) ? &r : ChipLayer::listEnd<Req>();
    }
    Req* r = &requests[in.byte() % n];
    ModeTable const* m = hw->modeTable;

    switch (routine % 8) {
    case 0: {
        uint32_t taken = 0;
        uint8_t const pending = m->countCompletions(hw);
        require(pending <= n + 1u);
        while (m->nextCompletion(hw) != ChipLayer::noSlot)
            require(++taken <= n + 1u);
        require(taken == pending);
        break;
    }
    case 1: {
        uint32_t sum = senseLengthMax + residualCountMask;
        for (DataListElement const& e : list)
            sum += e.byteCount & residualCountMask;
        require(m->computeResidual(hw, r) <= sum);
        break;
    }
    case 2:
        m->resumeRequest(hw, r);
        break;
    case 3:
        m->startDirectRequest(hw, r);
        break;
    case 4:
        m->removeRequest(hw, r);
        break;
    case 5:
        if (m->abortTargetRequests)
            m->abortTargetRequests(hw, r);
        break;
    case 6:
        m->clearAllTargetRows(hw);
        m->clearTargetRow(hw, r);
        break;
    default:
        m->startBreakRequest(hw, r);
        break;
    }
    chip = nullptr;
    return 0;
}
