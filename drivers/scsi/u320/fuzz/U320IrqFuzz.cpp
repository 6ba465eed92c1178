// Runs the interrupt entries (irqPending, then handleIrq) on an adapter with
// requests delivered to a chip whose registers, control-block pages, completion
// queue entries and interrupt status reads hold whatever the input gives. Both
// end; every I/O block completes at most once and only one the module queued;
// a completed request is left in none of the layer's lists, and the request
// table names only live requests under their own index.
//
// Input: u8 chip (bits 0-1: which of four), u8 control blocks (4 + value % 13),
// u8 requests (value % 9), then per request u8 target (low 4 bits) and u8 kind
// (bit 0 tagged, bit 1 with data, bits 2-3 the function), then the 512
// registers, the pages of the control blocks (64 bytes each), the completion
// queue's entries, u8 rounds of the two entries (1 + value % 3), then the
// interrupt status reads (each read ORs the next byte into the register; 0
// once the input ends).
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"
#include "runtime/KernelInterface.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

constexpr uint32_t requestsMax = 8;
constexpr uint32_t blocksMin = 4;
constexpr uint32_t blocksSpread = 13;
constexpr uint32_t roundsMax = 3;
// The clock goes on by this much at every read, so that a wait on a bit the
// chip never shows ends after a few hundred polls instead of its full count.
constexpr uint32_t tickStepMs = 50;

FuzzInput* statuses;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint8_t read8Irq(IoHandle h, uint32_t r)
{
    uint32_t const reg = h.base + r;
    if (reg == RegInterruptStatus)
        return uint8_t(fake->read(reg) | statuses->byte());
    return read8Events(h, r);
}

struct Kind {
    SequencerMode mode;
    uint16_t deviceId;
    uint8_t revision;
};
// Early revisions of both chip classes, late revisions of both.
constexpr Kind kinds[] = {
    { ModeEarly, 0x8000, 3 }, { ModeEarly, 0x8017, 2 }, { ModeLate, 0x8017, 0x10 }, { ModeLate, 0x800F, 0x10 }
};
constexpr uint32_t functions[] = { IoCommand, IoCommand, IoTargetClear, IoLunReset };

// A list's requests, walked at most `bound` steps (a longer list is a loop).
template <typename Visit> void walk(IoRequest* head, uint32_t bound, Visit visit)
{
    uint32_t steps = 0;
    for (IoRequest* x = head; x; x = x->next) {
        require(++steps <= bound);
        visit(x);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const clockRuns = [] {
        FakeKernel& kernel = FakeKernel::start();
        kernel.setRecording(false);
        kernel.answer(KernelCall::sysInfo, [&kernel](KernelCallBlock& block) {
            static uint32_t now = 0;
            if (block.sysArgs[0] != SysInfo::ticks)
                return kernel.defaultAnswer(block);
            now += tickStepMs;
            block.result = now;
            block.errorCode = 0;
        });
        return true;
    }();
    require(clockRuns);
    FuzzInput in(data, size);
    Kind const& kind = kinds[in.byte() % (sizeof kinds / sizeof kinds[0])];
    uint16_t const n = uint16_t(blocksMin + in.byte() % blocksSpread);
    uint32_t const count = in.byte() % (requestsMax + 1);

    auto bench = std::make_unique<RequestBench>(n, kind.mode, kind.deviceId, kind.revision);
    HwContext& hw = bench->hw();
    std::vector<TestIo> io(count);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t const target = in.byte() & 0x0F;
        uint8_t const bits = in.byte();
        io[k].set(functions[(bits >> 2) & 3], bench->target(target));
        if (bits & 1) {
            bench->targets[target].flags |= targetBlockTagged;
            io[k].view().set(IoField::TagType, ::TagSimple);
        }
        if (bits & 2)
            io[k].data(0x1000);
        queueIob(io[k].io());
    }

    // The chip: registers, pages and completion entries from the input.
    FakeChip& chip = bench->chip;
    in.fill(chip.reg, sizeof chip.reg);
    events4B = chip.reg[RegEnables];
    in.fill(chip.pages.data(), size_t(n) * controlBlockPageBytes);
    in.fill(hw.completionQueue, size_t(hw.completionEntries) * completionEntryBytes);
    uint32_t const rounds = 1 + in.byte() % roundsMax;
    statuses = &in;
    bench->a().access.Read8 = read8Irq;

    for (uint32_t round = 0; round < rounds; ++round)
        bench->interrupt();

    // Each completion (at the queuing too) is of a block queued here, once.
    std::vector<IoRequest const*> done;
    for (auto const& [block, status] : completions) {
        uint32_t k = 0;
        while (k < count && io[k].io() != block)
            ++k;
        require(k < count);
        for (IoRequest const* d : done)
            require(d != &io[k].request());
        done.push_back(&io[k].request());
    }
    auto isDone = [&](IoRequest const* x) {
        for (IoRequest const* d : done)
            if (d == x)
                return true;
        return false;
    };
    auto isOurs = [&](IoRequest const* x) {
        for (uint32_t k = 0; k < count; ++k)
            if (x == &io[k].request())
                return true;
        return false;
    };
    // No completed request stays anywhere; the table holds live ones only.
    uint32_t const bound = count + 1;
    walk(hw.waitingForIndex.head, bound, [&](IoRequest* x) { require(!isDone(x)); });
    walk(hw.finished.head, bound, [&](IoRequest* x) { require(!isDone(x)); });
    for (TargetQueue& q : hw.targetQueues) {
        walk(q.waiting.head, bound, [&](IoRequest* x) { require(!isDone(x)); });
        walk(q.withdrawn.head, bound, [&](IoRequest* x) { require(!isDone(x)); });
    }
    for (uint32_t i = 0; i < hw.controlBlocks; ++i) {
        IoRequest const* x = hw.requestByIndex[i];
        if (!x)
            continue;
        require(isOurs(x) && !isDone(x));
        require(x->index == i);
    }
    statuses = nullptr;
    return 0;
}
