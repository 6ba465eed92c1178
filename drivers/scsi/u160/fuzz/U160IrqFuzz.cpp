// Runs irqPending and handleIrq on a chip whose registers, interrupt status
// sequence and completion ring hold whatever the input gives. Both end, the
// ring drain finishes only requests that hold a slot, and no more of them than
// its bound allows; every finished request is delivered once.
//
// Input: u8 mode (index into the six), u8 slot count, u8 pending causes, then
// the 256 registers, the ring, the ring position and phase, the slot table's
// occupancy and request states, then the interrupt status reads.
#include "drivers/scsi/u160/U160Interrupts.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include "runtime/tests/support/FakeKernel.h"
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace U160;

namespace {

constexpr uint32_t slotsMax = 32;

struct Chip {
    uint8_t reg[registerBytes] = {};
    FuzzInput* statuses = nullptr; // register 0x91, read after read
};
Chip* chip;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint32_t finished = 0;
uint32_t delivered = 0;
std::vector<Req*>* inSlots;

void nothing(Hw*, Req*)
{
}
void nothingHw(Hw*)
{
}
void noRecovery(Hw*, uint8_t)
{
}

void finish(Hw* hw, Req* r)
{
    bool held = false;
    for (Req* s : *inSlots)
        held |= s == r;
    require(held && r->state != StateAbortArmed);
    ++finished;
    finishInQueues(hw, r);
}

void deliver(Hw* hw)
{
    for (Req* r = hw->completed.popHead(); r; r = hw->completed.popHead())
        ++delivered;
}

IrqRoutines const inert = {
    nothing, nothing, nothing, nothing,   nothing,   nothing,    nothing, nothing, nothing,
    nothing, nothing, nothing, nothingHw, nothingHw, noRecovery, finish,  deliver,
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The layer's waits read the clock, which moves on at every read.
    static FakeKernelStarted kernel(FakeKernelStarted::fuzzStepMs);
    FuzzInput in(data, size);
    uint8_t const mode = sequencerModes[in.byte() % (sizeof(sequencerModes) / sizeof(sequencerModes[0]))];
    uint8_t const n = uint8_t(commandBlocksMin + in.byte() % (slotsMax - commandBlocksMin + 1));
    uint8_t const causes = in.byte();

    Chip c;
    chip = &c;
    in.fill(c.reg, sizeof(c.reg));

    static AdapterBlock block;
    std::memset(&block, 0, sizeof(block));
    block.registers.read8 = [](IoHandle, uint32_t r) {
        if (r == RegInterruptStatus && chip->statuses)
            return uint8_t(chip->statuses->byte());
        return chip->reg[uint8_t(r)];
    };
    block.registers.write8 = [](IoHandle, uint32_t r, uint8_t v) { chip->reg[uint8_t(r)] = v; };
    Hw* hw = &block.hardware;
    hw->registerAccess = &block.registers;
    hw->targetCount = targetsMax;
    hw->modeIndex = mode;
    hw->variantIndex = variantOfMode(mode);
    require(bindTables(hw));
    hw->requestSlotCount = n;
    hw->completed.reset();

    std::vector<uint8_t> ring((n + 1u) * ringEntryBytes);
    in.fill(ring.data(), ring.size());
    hw->completionRing = ring.data();
    hw->ringRead = uint8_t(in.byte() % (n + 1u));
    hw->ringPhase = in.byte();
    hw->pendingCompletions = in.byte();

    TargetUnit unit = { hw, 0, 0, &hw->targetSettings[0], &hw->targetQueues[0] };
    std::vector<RequestBlock> requests(n);
    std::vector<Req*> table(n);
    for (uint8_t s = 0; s < n; ++s) {
        RequestBlock& r = requests[s];
        r.head.kind = ChipLayer::KindCommand;
        r.head.owner = &unit;
        r.head.slot = s;
        r.state = in.byte() & StateAbortArmed;
        table[s] = (in.byte() & 3) ? &r : ChipLayer::listEnd<Req>();
    }
    hw->slotTable = table.data();
    std::vector<Req*> held(table);
    inSlots = &held;

    finished = delivered = 0;
    c.statuses = &in;
    if (in.byte() & 1)
        interruptPending(hw);
    else
        hw->pendingCauses = causes;
    handleInterrupt(hw, inert);
    require(finished <= ringRoundsMax * (n + 1u));
    require(delivered == finished);
    require(hw->completed.empty());
    chip = nullptr;
    return 0;
}
