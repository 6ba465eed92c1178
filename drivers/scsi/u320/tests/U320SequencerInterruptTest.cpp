#include "drivers/scsi/u320/U320SequencerInterrupt.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

constexpr uint8_t opRequestSense = 0x03;

uint32_t writesOf(FakeChip const& chip, uint32_t reg, uint8_t value)
{
    uint32_t n = 0;
    for (auto const& w : chip.writes)
        n += w.first == reg && w.second == value;
    return n;
}

// Two commands of target 0 in the chip; the sequencer stops on the first one
// with a code.
struct Stop {
    RequestBench bench { 16 };
    TestIo io[2];

    explicit Stop(uint32_t options = OptionAutoSense)
    {
        for (TestIo& i : io) {
            i.set(IoCommand, bench.target(0));
            i.view().set(IoField::Options, options);
            i.data(0x200);
            queueIob(i.io());
        }
        // The chip fetched the first block: the second is next in the host chain.
        uint32_t const next = bench.hw().descriptors[io[1].request().index].busAddress;
        for (uint32_t i = 0; i < 4; ++i)
            bench.chip.reg[RegNextBlock + i] = uint8_t(next >> (8 * i));
        bench.chip.reg[RegBusEvents] = BusEventBusFree; // the target leaves the bus at once
        bench.chip.writes.clear();
    }

    IoRequest& r() { return io[0].request(); }
    uint8_t* page() { return &bench.chip.pages[r().index * controlBlockPageBytes]; }

    // The sequencer stops with code on the block of index.
    void raise(uint8_t code, uint16_t index)
    {
        bench.chip.reg[RegIndexLow] = uint8_t(index);
        bench.chip.reg[RegIndexHigh] = uint8_t(index >> 8);
        bench.chip.reg[RegSequencerCode] = code;
        bench.chip.reg[RegInterruptStatus] |= InterruptSequencer;
        EXPECT_EQ(bench.interrupt(), uint32_t(IrqException));
        EXPECT_FALSE(bench.chip.reg[RegHostControl] & HostPause) << "the sequencer runs again";
    }
    void raise(uint8_t code) { raise(code, r().index); }

    uint16_t programCounter()
    {
        return uint16_t(bench.chip.reg[RegProgramCounterHigh] << 8 | bench.chip.reg[RegProgramCounterLow]);
    }
};

// A status byte other than GOOD: what becomes of the request, and whether the
// target's other block is taken back from the chip.
TEST(U320SequencerInterrupt, StatusByte)
{
    struct Case {
        char const* what;
        uint8_t status;
        uint32_t options;
        uint32_t ioStatus; // 0: not finished yet (the sense fetch runs)
        bool withdraws;
    } const cases[] = {
        { "CHECK CONDITION with automatic sense", ScsiCheckCondition, OptionAutoSense, 0, false },
        { "CHECK CONDITION without", ScsiCheckCondition, 0, IoCheckConditionNoSense, false },
        { "BUSY", ScsiBusy, OptionAutoSense, IoBusy, true },
        { "TASK SET FULL", ScsiTaskSetFull, OptionAutoSense, IoTaskSetFull, true },
        { "RESERVATION CONFLICT", 0x18, OptionAutoSense, IoReservationConflict, false },
    };
    for (Case const& c : cases) {
        Stop stop(c.options);
        uint16_t const back = uint16_t(stop.bench.delivered() - 1);
        stop.bench.chip.reg[RegStatusByte] = c.status;
        stop.raise(CodeStatus);
        if (c.ioStatus) {
            ASSERT_EQ(completions.size(), 1u) << c.what;
            EXPECT_EQ(completions[0].first, stop.io[0].io()) << c.what;
            EXPECT_EQ(completions[0].second, c.ioStatus) << c.what;
        } else {
            EXPECT_TRUE(completions.empty()) << c.what;
        }
        EXPECT_EQ(writesOf(stop.bench.chip, RegDeliveredCount, uint8_t(back)) > 0, c.withdraws)
            << c.what << ": the second block taken back from the host chain";
        EXPECT_EQ(stop.programCounter(), 0u) << c.what << ": restarted at the program start";
    }
}

// CHECK CONDITION with automatic sense: the request's block becomes a REQUEST
// SENSE for the sense buffer, first in the chip's waiting queue; its residual
// is the sense not received, and its completion ends the request with the
// sense. A sense fetch that itself ends with a status fails the request.
TEST(U320SequencerInterrupt, AutomaticSense)
{
    Stop stop;
    IoRequest& r = stop.r();
    stop.bench.chip.reg[RegStatusByte] = ScsiCheckCondition;
    stop.raise(CodeStatus);
    EXPECT_EQ(r.recoveryState, RecoverySense);
    uint8_t const* p = stop.page();
    EXPECT_EQ(p[CbCommand], opRequestSense);
    EXPECT_EQ(p[CbCommand + 4], r.senseLength);
    EXPECT_EQ(p[CbCommandLength], 6);
    EXPECT_EQ(p[CbDataMode], DataModeSenseBlock);
    EXPECT_EQ(p[CbDataAddress] | p[CbDataAddress + 1] << 8 | p[CbDataAddress + 2] << 16
                  | uint32_t(p[CbDataAddress + 3]) << 24,
              uint32_t(uintptr_t(stop.io[0].sense)));
    EXPECT_EQ(stop.bench.chip.reg[RegWaitingHeadLow], r.index);
    EXPECT_EQ(stop.bench.chip.reg[RegWaitingHeadHigh], 0);

    // The sense came short: 200 bytes were not received.
    stop.page()[CbDataMode] = DataModeSenseBlock | DataResidualWhole;
    stop.page()[CbDataLength] = 200;
    stop.raise(CodeResidual);
    EXPECT_TRUE(completions.empty());
    stop.bench.complete(r.index);
    stop.bench.interrupt();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoCheckCondition));
    EXPECT_EQ(stop.io[0].view().get(IoField::SenseReceived), 200u);

    Stop failed;
    failed.bench.chip.reg[RegStatusByte] = ScsiCheckCondition;
    failed.raise(CodeStatus);
    failed.bench.chip.reg[RegStatusByte] = ScsiBusy;
    failed.raise(CodeStatus);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoSenseFailed));
}

// A GOOD status with data left: 0x24 with the residual the page holds. A late
// chip whose page shows the list used up and whose channel does not stop ends
// the request with no residual and recovers the adapter.
TEST(U320SequencerInterrupt, Residual)
{
    Stop stop;
    stop.page()[CbCommandLength] = 10;
    stop.page()[CbDataMode] = DataModeSingle | DataResidualWhole;
    stop.page()[CbDataLength] = 0x34;
    stop.page()[CbDataLength + 1] = 0x01;
    stop.raise(CodeResidual);
    EXPECT_TRUE(completions.empty()) << "the completion entry follows";
    stop.bench.complete(stop.r().index);
    stop.bench.interrupt();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoGoodResidual));
    EXPECT_EQ(stop.io[0].view().get(IoField::Residual), 0x134u);

    Stop stuck;
    stuck.page()[CbDataMode] = DataModeSingle | DataDone;
    stuck.bench.chip.reg[RegFlushControl] = ChannelStopRequest; // never clears
    stuck.raise(CodeResidual);
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].first, stuck.io[0].io());
    EXPECT_EQ(completions[0].second, uint32_t(IoGoodResidual));
    EXPECT_EQ(stuck.io[0].view().get(IoField::Residual), 0u);
    EXPECT_EQ(completions[1].second, uint32_t(IoAdapterEvent3)) << "the recovery ends the rest";
}

// Codes without a request, the bad-block code, an adapter error and a code the
// program does not have all end in the recovery: every request in the chip
// ends, none hangs.
TEST(U320SequencerInterrupt, CodesThatRecover)
{
    struct Case {
        char const* what;
        uint8_t code;
        bool onRequest;
    } const cases[] = {
        { "status on a block without a request", CodeStatus, false },
        { "residual on a block without a request", CodeResidual, false },
        { "bad block", CodeBadBlock, true },
        { "adapter error", CodeAdapterError, true },
        { "unknown code", 0x13, true },
        { "missing request, none expected", CodeMissingRequest, true },
    };
    for (Case const& c : cases) {
        Stop stop;
        stop.raise(c.code, c.onRequest ? stop.r().index : linkNone);
        ASSERT_EQ(completions.size(), 2u) << c.what;
        for (auto const& done : completions)
            EXPECT_EQ(done.second, uint32_t(IoAdapterEvent3)) << c.what;
    }
}

// A target that goes to message in during a transfer: RESTORE POINTERS is
// taken and the program goes on after the message; a target that stays in
// message in without end does not hold the handler.
TEST(U320SequencerInterrupt, DataPhaseMessage)
{
    Stop restore;
    restore.bench.chip.reg[RegBusSignals] = PhaseMessageIn;
    restore.bench.chip.reg[RegBusBytePeek] = MessageRestorePointers;
    restore.raise(CodeDataPhaseMessage);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(restore.programCounter(), modeRecordLate.resumeAfterMessage >> 2);

    Stop endless;
    endless.bench.chip.reg[RegBusSignals] = PhaseMessageIn;
    endless.bench.chip.reg[RegBusBytePeek] = 0x04; // DISCONNECT
    endless.bench.chip.reg[RegBusEvents] = 0x01; // a request, always in message in
    endless.raise(CodeDataPhaseMessage);
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].second, uint32_t(IoAdapterEvent3));
}

}
