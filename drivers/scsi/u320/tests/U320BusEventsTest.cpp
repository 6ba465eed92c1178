// The SCSI bus conditions and breakpoint stops through the interrupt entry, on
// the fake chip: which request ends with which status, which stay with the
// chip, and what the layer leaves in the registers.
#include "drivers/scsi/u320/U320BusEvents.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"
#include "platform/scsi/SpiMessages.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

std::vector<uint8_t> writesTo(FakeChip const& chip, uint32_t reg)
{
    std::vector<uint8_t> values;
    for (auto const& w : chip.writes)
        if (w.first == reg)
            values.push_back(w.second);
    return values;
}

// Two commands in the chip, one for target 0 and one for target 1.
struct Bus {
    RequestBench bench { 16 };
    TestIo first;
    TestIo second;

    Bus()
    {
        FakeKernel::start(); // the recovery's log lines
        first.set(IoCommand, bench.target(0));
        queueIob(first.io());
        second.set(IoCommand, bench.target(1));
        queueIob(second.io());
        completions.clear();
    }

    uint16_t index(TestIo& io) { return io.request().index; }

    // The chip raises the SCSI interrupt with these events; the block on the
    // bus and the block of every mode is `index`. It has fetched every block
    // delivered; the one on the bus is its target's only block.
    void raise(uint8_t events, uint16_t index)
    {
        FakeChip& c = bench.chip;
        for (uint32_t i = 0; i < 4; ++i)
            c.reg[RegNextBlock + i] = uint8_t(bench.hw().freeHead->busAddress >> (8 * i));
        TargetHwRecord const* t = index < bench.hw().controlBlocks ? targetOf(bench.hw().requestByIndex[index])
                                                                   : nullptr;
        if (t) {
            c.reg[RegTargetTails + 2 * t->target] = uint8_t(index);
            c.reg[RegTargetTails + 2 * t->target + 1] = uint8_t(index >> 8);
            c.pages[(index % c.pageCount) * controlBlockPageBytes + CbTargetLink + 1] = LinkNoneHigh;
        }
        c.reg[RegBusEvents] = events;
        c.reg[RegBusIndexLow] = uint8_t(index);
        c.reg[RegBusIndexHigh] = uint8_t(index >> 8);
        c.reg[RegIndexLow] = uint8_t(index);
        c.reg[RegIndexHigh] = uint8_t(index >> 8);
        c.reg[RegInterruptStatus] |= InterruptScsi;
    }

    // The chip still holds the request under its index (an ended request
    // has given its index back).
    bool held(TestIo& io)
    {
        uint16_t const i = index(io);
        return hasIndex(i) && i < bench.hw().controlBlocks && bench.hw().requestByIndex[i] == &io.request();
    }
    bool running() { return !(bench.chip.reg[RegHostControl] & HostPause); }
    uint32_t statusOf(TestIo& io)
    {
        for (auto const& c : completions)
            if (c.first == io.io())
                return c.second;
        return ~0u;
    }
};

// An empty id: the request ends with the selection time-out's status, the
// other target's request stays with the chip, the chip's selection and the
// events are cleared and the sequencer runs again. The target renegotiates
// when it wants wide or synchronous transfers, else it goes asynchronous.
TEST(U320BusEvents, SelectionTimeoutEndsItsRequestOnly)
{
    for (bool const wantsSync : { false, true }) {
        SCOPED_TRACE(wantsSync);
        Bus bus;
        TargetSettings& s = bus.bench.hw().targets[0];
        // What the target wants comes from the sets the selectors name.
        s.selector[1] = s.selector[2] = SetLimits;
        s.set[SetLimits] = { 0x0A, uint8_t(wantsSync ? 0x10 : 0), 0, 0 };
        s.set[SetChip] = { 0x0A, 0x10, 0, SettingsWide };
        s.flags = wantsSync ? 0 : TargetFlagRenegotiate;
        bus.bench.chip.reg[RegScsiControl] = SelectionArmed | 0x01;
        uint16_t const index = bus.index(bus.first);
        bus.raise(BusEventSelectionTimeout | BusEventBusFree, index);
        EXPECT_EQ(bus.bench.interrupt(), uint32_t(IrqException));

        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(bus.statusOf(bus.first), uint32_t(IoSelectionTimeout));
        EXPECT_TRUE(bus.held(bus.second));
        EXPECT_EQ(bus.bench.hw().requestByIndex[index], nullptr) << "its index went back";
        EXPECT_EQ(bus.bench.chip.reg[RegBusEvents], 0);
        EXPECT_EQ(bus.bench.chip.reg[RegScsiControl], 0x01);
        EXPECT_TRUE(bus.running());
        EXPECT_EQ((s.flags & TargetFlagRenegotiate) != 0, wantsSync);
        EXPECT_EQ(s.set[SetChip].period, wantsSync ? 0x0A : PeriodAsync);
        EXPECT_EQ(s.set[SetChip].offset, wantsSync ? 0x10 : 0);

        // The adapter goes on: the other request completes normally.
        bus.bench.complete(bus.index(bus.second));
        bus.bench.interrupt();
        EXPECT_EQ(bus.statusOf(bus.second), uint32_t(IoGood));
    }
}

// A condition whose block has no request (none named, an index the layer
// never handed out, or one out of range) recovers the adapter instead of
// touching a request that is not there.
TEST(U320BusEvents, ConditionWithoutRequestRecovers)
{
    struct Case {
        char const* what;
        uint8_t events;
        uint16_t index;
    } const cases[] = {
        { "time-out, no block", BusEventSelectionTimeout, linkNone },
        { "time-out, free index", BusEventSelectionTimeout, 9 },
        { "time-out, index out of range", BusEventSelectionTimeout, 0x1FF },
        { "parity error, no block", BusEventParity, linkNone },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus;
        bus.raise(c.events, c.index);
        bus.bench.interrupt();
        EXPECT_EQ(completions.size(), 2u) << "every request ended by the recovery";
        for (TestIo* io : { &bus.first, &bus.second }) {
            EXPECT_NE(bus.statusOf(*io), ~0u);
            EXPECT_NE(bus.statusOf(*io), uint32_t(IoSelectionTimeout));
        }
        EXPECT_TRUE(bus.running());
    }
}

// The target leaves the bus unexpectedly: the request ends with the bus
// free's status, or with the abort's when it was being aborted. A bus free
// the chip did not ask the layer about (its interrupt not enabled on a
// read-back chip) is only cleared.
TEST(U320BusEvents, UnexpectedBusFree)
{
    struct Case {
        char const* what;
        uint8_t reason;
        uint8_t enables57;
        uint32_t status; // ~0: the request stays with the chip
    } const cases[] = {
        { "unexpected", 0, Enables57Release, IoBusFree },
        { "while aborting", ReasonAborting, Enables57Release, IoAborting },
        { "expected", 0, 0, ~0u },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus;
        bus.first.request().reason = c.reason;
        bus.bench.chip.reg[RegEnables57] = c.enables57;
        bus.bench.chip.reg[RegModePointer] = ModeConfig;
        bus.raise(BusEventBusFree, bus.index(bus.first));
        bus.bench.interrupt();
        EXPECT_EQ(bus.statusOf(bus.first), c.status);
        EXPECT_EQ(bus.held(bus.first), c.status == ~0u);
        EXPECT_TRUE(bus.held(bus.second));
        EXPECT_EQ(bus.bench.chip.reg[RegBusEvents], 0);
        EXPECT_TRUE(bus.running());
    }
}

// Register 0x4E is two registers: the error detail in mode 0x44, the parity
// detail in mode 0x33.
uint8_t errorDetail44;
uint8_t read8Detail(IoHandle h, uint32_t r)
{
    if (h.base + r == RegErrorDetail && fake->reg[RegModePointer] == ModeEnables)
        return errorDetail44;
    return read8Events(h, r);
}

// A parity error prepares the message the target gets on the next message-out
// phase: MESSAGE PARITY ERROR in message-in, INITIATOR DETECTED ERROR
// otherwise, the abort message when the detail says so (bit 0x02 on an early
// chip gives up the bus at once). The request is marked as being aborted.
TEST(U320BusEvents, ParityErrorMessage)
{
    struct Case {
        char const* what;
        uint8_t phase;
        uint8_t detail;
        bool tagged;
        uint8_t revision;
        uint8_t message;
    } const cases[] = {
        { "data phase", 0x00, 0, false, 0x10, Spi::MessageInitiatorError },
        { "message in", PhaseMessageIn, 0, false, 0x10, Spi::MessageParityError },
        { "detail 1, untagged", 0x00, ParityDetailAbort, false, 0x10, MessageAbortTaskSet },
        { "detail 1, tagged", 0x00, ParityDetailAbort, true, 0x10, MessageAbortTask },
        { "detail 2, late chip", PhaseMessageIn, ParityDetailAbortLate, false, 0x10, MessageAbortTaskSet },
        { "detail 2, early chip", PhaseMessageIn, ParityDetailAbortLate, false, 0x05, Spi::MessageParityError },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel::start();
        RequestBench bench(16, c.revision < lateRevisionFirst ? ModeEarly : ModeLate, 0x8017, c.revision);
        errorDetail44 = 0;
        bench.a().access.Read8 = read8Detail;
        TestIo io;
        io.set(IoCommand, bench.target(0));
        queueIob(io.io());
        IoRequest& r = io.request();
        if (c.tagged)
            r.flags |= RequestTagged;
        // The current data channel names the request; the bus signals show
        // the phase and the parity detail its bits.
        bench.chip.reg[RegCurrentChannel] = 0;
        bench.chip.reg[RegIndexLow] = uint8_t(r.index);
        bench.chip.reg[RegIndexHigh] = uint8_t(r.index >> 8);
        bench.chip.reg[RegBusSignals] = c.phase;
        bench.chip.reg[RegErrorDetail] = c.detail;
        bench.chip.reg[RegBusEvents] = BusEventParity;
        // The target never asks for the message: the bus is given up.
        bench.chip.reg[RegInterruptStatus] = InterruptScsi;
        Chip const chip = bench.chipOf();
        handleParityError(chip, &r);
        EXPECT_EQ(r.singleMessage, c.message);
        EXPECT_EQ(completions.size(), 1u) << "the lost bus recovers the adapter";
    }
}

TEST(U320BusEvents, AbortMessage)
{
    IoRequest r = {};
    EXPECT_EQ(abortMessage(&r), MessageAbortTaskSet);
    r.flags = RequestTagged;
    EXPECT_EQ(abortMessage(&r), MessageAbortTask);
    r.flags = RequestTagged | RequestPlainByOption;
    EXPECT_EQ(abortMessage(&r), MessageAbortTaskSet);
}

// The error-status bits of register 0x51 that only read-back chips serve are
// acknowledged on the others without any routine.
TEST(U320BusEvents, ErrorStatusOnOtherChips)
{
    RequestBench bench(16, ModeEarly, 0x8017, 0x01);
    TestIo io;
    io.set(IoCommand, bench.target(0));
    queueIob(io.io());
    completions.clear();
    for (uint8_t const bits : { ErrorCRecover, ErrorCAbort }) {
        bench.chip.reg[RegErrorStatusC] = bits;
        bench.chip.reg[RegInterruptStatus] = InterruptScsi;
        bench.interrupt();
        EXPECT_TRUE(completions.empty());
        EXPECT_EQ(bench.chip.reg[RegInterruptStatus] & InterruptScsi, 0);
        EXPECT_FALSE(bench.chip.reg[RegHostControl] & HostPause);
    }
}

// A target that leaves the bus after the message byte it was sent.
void write8LeavesAfterMessage(IoHandle h, uint32_t r, uint8_t v)
{
    write8Events(h, r, v);
    if (h.base + r == RegBusByte)
        fake->reg[RegBusEvents] |= BusEventBusFree;
}

// Error status C (bits 0x24) or F (bits 0x05) on a read-back chip: attention,
// and once the target asks for a message the abort message of the request
// concerned goes out; it ends when its target leaves the bus. Without a
// request the adapter is recovered.
TEST(U320BusEvents, ErrorStatusSendsTheAbortMessage)
{
    struct Case {
        char const* what;
        uint32_t reg;
        uint8_t bits;
        bool named;
        bool tagged;
    } const cases[] = {
        { "C, untagged", RegErrorStatusC, ErrorCAbort, true, false },
        { "C, tagged", RegErrorStatusC, ErrorCAbort & 0x04, true, true },
        { "F, untagged", RegErrorStatusF, ErrorFAbort, true, false },
        { "F, tagged", RegErrorStatusF, 0x01, true, true },
        { "C, no request", RegErrorStatusC, ErrorCAbort, false, false },
        { "F, no request", RegErrorStatusF, ErrorFAbort, false, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus;
        if (c.tagged)
            bus.first.request().flags |= RequestTagged;
        FakeChip& chip = bus.bench.chip;
        bus.bench.a().access.Write8 = write8LeavesAfterMessage;
        chip.reg[RegModePointer] = ModeConfig;
        chip.reg[c.reg] = c.bits;
        // The target asks at once in message-out phase, and leaves the bus
        // after the message.
        chip.reg[RegBusSignals] = PhaseMessageOut;
        uint16_t const index = c.named ? bus.index(bus.first) : linkNone;
        bus.raise(BusRequest, index);
        chip.writes.clear();
        bus.bench.interrupt();
        if (!c.named) {
            EXPECT_EQ(completions.size(), 2u) << "the recovery ended both";
            continue;
        }
        EXPECT_EQ(writesTo(chip, RegBusByte),
                  std::vector<uint8_t> { c.tagged ? MessageAbortTask : MessageAbortTaskSet });
        std::vector<uint8_t> const phase = writesTo(chip, RegExpectedPhase);
        ASSERT_FALSE(phase.empty());
        EXPECT_EQ(phase[0], BusAttention);
        EXPECT_TRUE(completions.empty());
        EXPECT_TRUE(bus.held(bus.first));
        EXPECT_TRUE(bus.running());
    }
}

// Breakpoint stops: an unarmed match is cleared; an armed one with aborts
// waiting is set again at the second watch address and the waiting aborts
// run; an armed one takes a target bit for the target profile, or recovers
// the adapter when no request is named.
TEST(U320BusEvents, Breakpoint)
{
    struct Case {
        char const* what;
        uint16_t flags;
        bool named;
        uint8_t register4D;
        bool armedAfter; // the match enabled again
        bool ended; // the requests in the chip ended
        uint16_t bitBefore; // the target's profile bit
        uint16_t bitAfter;
    } const cases[] = {
        { "unarmed", 0, true, TargetProfileBit, false, false, 0, 0 },
        { "armed, profile bit", stateMatchArmed, true, TargetProfileBit, false, false, 0, 0x0002 },
        { "armed, no profile bit", stateMatchArmed, true, 0, false, false, 0x0002, 0 },
        { "armed, no request", stateMatchArmed, false, 0, false, true, 0, 0 },
        { "armed, aborts waiting", stateMatchArmed | stateAbortWatched, true, 0, true, false, 0, 0 },
        { "unarmed, aborts waiting", stateAbortWatched, true, 0, false, false, 0, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus;
        HwContext& hw = bus.bench.hw();
        hw.stateFlags = c.flags;
        hw.targets[0].flags = c.bitBefore;
        if (c.flags & stateAbortWatched)
            bus.first.request().recoveryState = RecoveryWatched;
        bus.bench.chip.reg[RegEnables4D] = c.register4D;
        bus.bench.chip.reg[RegSequencerControl] = SequencerMatchEnable;
        bus.bench.chip.reg[RegModePointer] = ModeConfig;
        uint16_t const index = c.named ? bus.index(bus.first) : linkNone;
        bus.bench.chip.reg[RegIndexLow] = uint8_t(index);
        bus.bench.chip.reg[RegIndexHigh] = uint8_t(index >> 8);
        bus.bench.chip.reg[RegInterruptStatus] = InterruptBreakpoint;
        bus.bench.chip.writes.clear();
        bus.bench.interrupt();
        // The match is cleared first; a later write may enable it again.
        std::vector<uint8_t> const control = writesTo(bus.bench.chip, RegSequencerControl);
        ASSERT_FALSE(control.empty());
        EXPECT_FALSE(control[0] & SequencerMatchEnable);
        EXPECT_EQ(control.size() > 1 && (control[1] & SequencerMatchEnable), c.armedAfter);
        EXPECT_EQ(completions.size(), c.ended ? 2u : 0u);
        if (c.flags & stateAbortWatched) {
            EXPECT_EQ(bus.first.request().recoveryState, RecoveryWithdrawn) << "aborted in the host chain";
        }
        EXPECT_FALSE(hw.stateFlags & stateAbortWatched);
        EXPECT_EQ(hw.targets[0].flags & 0x0002, c.bitAfter);
        EXPECT_TRUE(bus.running());
    }
}

}
