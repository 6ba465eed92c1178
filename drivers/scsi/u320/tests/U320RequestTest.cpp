#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"

#include <gtest/gtest.h>

#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

uint32_t get32(uint8_t const* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> writesTo(FakeChip const& chip, uint32_t reg)
{
    std::vector<uint8_t> values;
    for (auto const& w : chip.writes)
        if (w.first == reg)
            values.push_back(w.second);
    return values;
}

// How a finished request's state, code and SCSI status become the I/O block's
// status, with the residual and sense count the status carries.
TEST(U320Completion, StatusTable)
{
    struct Case {
        char const* what;
        uint8_t state, code, scsi;
        uint16_t flags;
        uint8_t outcome;
        uint32_t status, residual, senseReceived;
    };
    constexpr uint16_t sense = RequestAutoSense;
    constexpr uint16_t byOutcome = RequestAutoSense | RequestOutcomeStatus;
    Case const cases[] = {
        { "good", StateDone, 0, 0, 0, 0, 0x01, 0, 0 },
        { "good by the adapter", StateAdapterDone, 0, ScsiGood, 0, 0, 0x01, 0, 0 },
        { "condition met", StateAdapterDone, 0, ScsiConditionMet, 0, 0, 0x01, 0, 0 },
        { "good with residual", StateAdapterDone, ReasonResidual, ScsiGood, 0, 0, 0x24, 0x200, 0 },
        { "check condition, sense", StateAdapterDone, 0, ScsiCheckCondition, sense, 0, 0x02, 0, 14 },
        { "check condition, no sense", StateAdapterDone, 0, ScsiCheckCondition, 0, 0, 0x03, 0, 0 },
        { "check condition, residual", StateAdapterDone, ReasonResidual, ScsiCheckCondition, sense, 0, 0x02, 0x200,
          14 },
        { "by outcome 0", StateAdapterDone, 0, ScsiCheckCondition, byOutcome, 0, 0x01, 0, 14 },
        { "by outcome 0, residual", StateAdapterDone, ReasonResidual, ScsiCheckCondition, byOutcome, 0, 0x24, 0x200,
          14 },
        { "by outcome 2", StateAdapterDone, 0, ScsiCheckCondition, byOutcome, 2, 0x0C, 0, 14 },
        { "by outcome 4", StateAdapterDone, 0, ScsiCheckCondition, byOutcome, 4, 0x0B, 0, 14 },
        { "by outcome 7", StateAdapterDone, 0, ScsiCheckCondition, byOutcome, 7, 0x0C, 0, 14 },
        { "by outcome 9", StateAdapterDone, 0, ScsiCheckCondition, byOutcome, 9, 0x17, 0, 14 },
        { "busy", StateAdapterDone, 0, ScsiBusy, 0, 0, 0x30, 0, 0 },
        { "reservation conflict", StateAdapterDone, 0, 0x18, 0, 0, 0x32, 0, 0 },
        { "task set full", StateAdapterDone, 0, ScsiTaskSetFull, 0, 0, 0x31, 0, 0 },
        { "another status", StateAdapterDone, 0, 0x40, 0, 0, 0x52, 0, 0 },
        { "selection timeout", StateAdapterDone, ReasonSelectionTimeout, 0, 0, 0, 0x20, 0, 0 },
        { "bus free", StateAdapterDone, ReasonBusFree, 0, 0, 0, 0x22, 0, 0 },
        { "sense failed", StateAdapterDone, ReasonSenseFailed, 0, 0, 0, 0x05, 0, 0 },
        { "abort not found", StateAdapterDone, ReasonAbortNotFound, 0, 0, 0, 0x48, 0, 0 },
        { "abort already done", StateAdapterDone, ReasonAbortAlreadyDone, 0, 0, 0, 0x4A, 0, 0 },
        { "being aborted", StateAdapterDone, ReasonAborting, 0, 0, 0, 0x23, 0, 0 },
        { "bus reset failed", StateAdapterDone, ReasonBusResetFailed, 0, 0, 0, 0x86, 0, 0 },
        { "message failed", StateAdapterDone, ReasonMessageFailed, 0, 0, 0, 0x21, 0, 0 },
        { "adapter code unknown", StateAdapterDone, 0x33, 0, 0, 0, 0x17, 0, 0 },
        { "abort deferred", StateNotStarted, ReasonAbortDeferred, 0, 0, 0, 0x49, 0, 0 },
        { "not started", StateNotStarted, 0, 0, 0, 0, 0x17, 0, 0 },
        { "aborted", StateTerminated, ReasonAborted, 0, 0, 0, 0x40, 0, 0 },
        { "bus reset", StateTerminated, ReasonBusReset, 0, 0, 0, 0x41, 0, 0 },
        { "adapter event 1", StateTerminated, ReasonAdapterEvent1, 0, 0, 0, 0x43, 0, 0 },
        { "target reset", StateTerminated, ReasonTargetReset, 0, 0, 0, 0x45, 0, 0 },
        { "bus reset seen", StateTerminated, ReasonAdapterEvent8, 0, 0, 0, 0x4B, 0, 0 },
        { "LUN reset", StateTerminated, ReasonLunReset, 0, 0, 0, 0x4C, 0, 0 },
        { "adapter reset", StateTerminated, ReasonAdapterEvent3, 0, 0, 0, 0x50, 0, 0 },
        { "terminated, other", StateTerminated, 0x33, 0, 0, 0, 0x17, 0, 0 },
        { "state 5", StateRequeue, 0, 0, 0, 0, 0x17, 0, 0 },
    };
    for (Case const& c : cases) {
        TestIo io;
        io.set(IoCommand, 0);
        IoRequest& r = io.request();
        r.ioBlock = io.io();
        r.state = c.state;
        r.reason = c.code;
        r.scsiStatus = c.scsi;
        r.flags = c.flags;
        r.outcome = c.outcome;
        r.residual = 0x200;
        r.senseReceived = 14;
        // The record's outcome byte answers only when the status asks for it.
        io.view().set(IoField::TargetOptions, uint32_t(uintptr_t(io.options)));
        io.options[OptionOutcome] = 0xEE;
        EXPECT_EQ(requestStatus(&r), c.status) << c.what;
        EXPECT_EQ(io.view().get(IoField::Residual), c.residual) << c.what;
        EXPECT_EQ(io.view().get(IoField::SenseReceived), c.senseReceived) << c.what;
        bool const stored = (c.flags & RequestOutcomeStatus) || c.status == 0x52;
        EXPECT_EQ(io.options[OptionOutcome], stored ? (c.status == 0x52 ? c.scsi : c.outcome) : 0xEE) << c.what;
    }

    // Sense asked beyond 255 bytes counts the part never asked for.
    TestIo io;
    io.set(IoCommand, 0);
    io.view().set(IoField::SenseLength, 300);
    IoRequest& r = io.request();
    r.ioBlock = io.io();
    r.state = StateAdapterDone;
    r.scsiStatus = ScsiCheckCondition;
    r.flags = RequestAutoSense;
    r.senseReceived = 3;
    EXPECT_EQ(requestStatus(&r), 0x02u);
    EXPECT_EQ(io.view().get(IoField::SenseReceived), 3u + 45u);
}

// Functions answered before the entry returns, and the ones refused.
TEST(U320Queuing, ImmediateAnswers)
{
    RequestBench bench(16);
    struct Case {
        char const* what;
        uint32_t function;
        ChipHandle handle;
        uint32_t status;
    };
    uint32_t otherKind = 7;
    Case const cases[] = {
        { "function 3", IoFunction3, bench.adapter(), 0x11 },
        { "no-op", IoNoOp, bench.target(0), 0x01 },
        { "idle check", IoIdleCheck, bench.adapter(), 0x01 },
        { "idle check 2", IoIdleCheck2, bench.target(1), 0x01 },
        { "unknown function", 0x63, bench.adapter(), 0x10 },
        { "single-device scan", IoScanOne, bench.adapter(), 0x10 },
        { "reset of another kind of block", IoReset, ChipHandle(uintptr_t(&otherKind)), 0x12 },
        { "command to the adapter", IoCommand, bench.adapter(), 0x10 },
        { "target clear of the adapter", IoTargetClear, bench.adapter(), 0x10 },
        { "abort without a victim", IoAbort, bench.adapter(), 0x10 },
    };
    for (Case const& c : cases) {
        completions.clear();
        TestIo io;
        io.set(c.function, c.handle);
        queueIob(io.io());
        ASSERT_EQ(completions.size(), 1u) << c.what;
        EXPECT_EQ(completions[0].second, c.status) << c.what;
    }

    // A command the chip area cannot carry, and one without a chip area.
    completions.clear();
    TestIo longCommand;
    longCommand.set(IoCommand, bench.target(0), commandLengthMax + 1);
    queueIob(longCommand.io());
    TestIo noArea;
    noArea.set(IoCommand, bench.target(0));
    noArea.view().set(IoField::ChipArea, 0);
    queueIob(noArea.io());
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].second, 0x10u);
    EXPECT_EQ(completions[1].second, 0x10u);
    EXPECT_EQ(bench.delivered(), 0u) << "nothing reached the chip";

    // Not idle while a control block is in use.
    TestIo command;
    command.set(IoCommand, bench.target(0));
    queueIob(command.io());
    completions.clear();
    TestIo idle;
    idle.set(IoIdleCheck, bench.adapter());
    queueIob(idle.io());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, 0x14u);
    EXPECT_EQ(adapterIdleCode(bench.hw()), uint32_t(AdapterBusyCode));
}

// Entry 21: 1 on an idle adapter, 2 while a control block is in use or a request
// waits for one.
TEST(U320Queuing, AdapterIdleEntry)
{
    ChipEntryTable table = {};
    u320FillEntryTable(&table, sizeof table);
    auto const entry = reinterpret_cast<uint32_t (*)(ChipHandle, uint32_t)>(
        reinterpret_cast<void (*)()>(table.adapterIdle));
    {
        RequestBench bench(16);
        EXPECT_EQ(entry(bench.adapter(), 0), 1u);
        TestIo command;
        command.set(IoCommand, bench.target(0));
        queueIob(command.io());
        EXPECT_EQ(entry(bench.adapter(), 0), 2u);
    }
    {
        RequestBench bench(16);
        IoRequest waiting = {};
        bench.hw().waitingForIndex.append(&waiting);
        EXPECT_EQ(entry(bench.adapter(), 0x1234), 2u);
    }
}

// Each function code becomes the request function of the layer with its
// subject.
TEST(U320Queuing, FunctionMapping)
{
    RequestBench bench(16);
    struct Case {
        uint32_t code;
        bool onTarget;
        uint8_t function;
    };
    Case const cases[] = {
        { IoTargetClear, true, FunctionTargetClear }, { IoReset, true, FunctionTargetReset },
        { IoReset, false, FunctionBusReset },         { IoAdapterCheck, false, U320::FunctionAdapterCheck },
        { IoBusScan, false, U320::FunctionBusScan },  { IoRelease, true, FunctionRelease },
        { IoLunReset, true, FunctionLunReset },
    };
    for (Case const& c : cases) {
        TestIo io;
        io.set(c.code, c.onTarget ? bench.target(3) : bench.adapter());
        queueIob(io.io());
        IoRequest const& r = io.request();
        EXPECT_EQ(r.function, c.function) << c.code;
        EXPECT_EQ(r.ioBlock, io.io()) << c.code;
        if (c.onTarget)
            EXPECT_EQ(r.subject, &bench.targets[3].hw) << c.code;
        else
            EXPECT_EQ(r.subject, &bench.hw()) << c.code;
    }

    // An abort names the victim's request; it is no longer in the chip.
    TestIo victim;
    victim.set(IoCommand, bench.target(2));
    victim.request().ioBlock = victim.io();
    TestIo abort;
    abort.set(IoAbort, bench.target(2));
    abort.view().set(IoField::OtherBlock, uint32_t(uintptr_t(victim.io())));
    completions.clear();
    queueIob(abort.io());
    EXPECT_EQ(abort.request().function, FunctionAbort);
    EXPECT_EQ(abort.request().subject, &victim.request());
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back().first, abort.io());
    EXPECT_EQ(completions.back().second, 0x48u) << "the victim holds no control block";
}

// The control block a command gets, in both record forms.
TEST(U320Queuing, ControlBlock)
{
    for (SequencerMode mode : { ModeEarly, ModeLate }) {
        RequestBench bench(16, mode);
        bench.targets[5].hw.lun = 3;
        bench.hw().targets[5].flags |= targetBlockTagged;
        bench.targets[5].flags |= targetBlockTagged;

        TestIo shortCommand;
        shortCommand.set(IoCommand, bench.target(5), 12);
        shortCommand.data(0x200);
        queueIob(shortCommand.io());
        IoRequest const& r = shortCommand.request();
        ASSERT_TRUE(hasIndex(r.index));
        uint8_t const* cb = r.descriptor->block;
        EXPECT_EQ(cb[CbCommandLength], 12);
        EXPECT_EQ(cb[CbCommand], 0xC0);
        EXPECT_EQ(cb[CbCommand + 11], 0xCB);
        EXPECT_EQ(cb[CbDataMode], DataModeSingle);
        EXPECT_EQ(get32(cb + CbDataAddress), 0x1000000u);
        EXPECT_EQ(get32(cb + CbDataLength) & dataLengthMask, 0x200u);
        EXPECT_EQ(cb[CbControl], ControlTagged) << "untagged to a tagged target";
        EXPECT_EQ(cb[CbIndex] | cb[CbIndex + 1] << 8, r.index);
        EXPECT_EQ(get32(cb + CbNextBlock), r.descriptor->next->busAddress);
        EXPECT_EQ(cb[mode == ModeEarly ? CbTargetA : CbTargetB], 5);
        EXPECT_EQ(cb[mode == ModeEarly ? CbLunA : CbLunB], 3);
        EXPECT_EQ(bench.delivered(), 1u);
        EXPECT_EQ(bench.hw().requestByIndex[r.index], &r);

        TestIo longCommand;
        longCommand.set(IoCommand, bench.target(5), 16);
        longCommand.view().set(IoField::TagType, ::TagHeadOfQueue);
        longCommand.list[0] = { 0x3000, 0x80000000 };
        longCommand.view().set(IoField::DataListLength, sizeof longCommand.list);
        longCommand.view().set(IoField::DataListVirtual, uint32_t(uintptr_t(longCommand.list)));
        queueIob(longCommand.io());
        IoRequest const& l = longCommand.request();
        ASSERT_TRUE(hasIndex(l.index));
        cb = l.descriptor->block;
        EXPECT_EQ(cb[CbCommandLength], 16);
        EXPECT_EQ(get32(cb + CbCommand), uint32_t(uintptr_t(&longCommand.area)));
        EXPECT_EQ(longCommand.area.longCommand[15], 0xCF);
        EXPECT_EQ(cb[CbDataMode], DataModeNone) << "an empty last element is no data";
        EXPECT_EQ(cb[CbControl], ControlTagged | 0x21) << "head of queue";
        EXPECT_EQ(cb[CbTaskAttribute], AttributeHeadOfQueue);
        EXPECT_EQ(bench.delivered(), 2u);

        TestIo list;
        list.set(IoCommand, bench.target(5), 10);
        list.view().set(IoField::TagType, ::TagOrdered);
        list.data(0x200);
        list.list[0].byteCount = 0x200;
        list.list[1] = { 0x5000, 0x80000400 };
        queueIob(list.io());
        cb = list.request().descriptor->block;
        EXPECT_EQ(cb[CbDataMode], DataModeList);
        EXPECT_EQ(get32(cb + CbDataList), 0x2000000u);
        EXPECT_EQ(cb[CbControl], ControlTagged | 0x22) << "ordered";
        EXPECT_EQ(cb[CbTaskAttribute], AttributeOrdered);
    }
}

// Commands beyond the free control blocks wait, and each completion hands its
// block to the next one; completions come in any order.
TEST(U320Queuing, QueueAndStart)
{
    RequestBench bench(4); // indices 0-2 are handed out
    TestIo io[6];
    for (uint32_t i = 0; i < 6; ++i) {
        io[i].set(IoCommand, bench.target(i % 2));
        io[i].data(0x200);
        queueIob(io[i].io());
    }
    EXPECT_EQ(bench.delivered(), 3u);
    EXPECT_TRUE(completions.empty());
    for (uint32_t i = 3; i < 6; ++i)
        EXPECT_FALSE(hasIndex(io[i].request().index)) << "waits for an index";

    // The chip finishes the second and the first, in that order.
    bench.complete(io[1].request().index);
    bench.complete(io[0].request().index);
    EXPECT_EQ(bench.interrupt(), uint32_t(IrqCompletions));
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].first, io[1].io());
    EXPECT_EQ(completions[1].first, io[0].io());
    EXPECT_EQ(completions[0].second, 0x01u);
    EXPECT_EQ(bench.delivered(), 5u) << "two waiting commands took the freed blocks";
    EXPECT_TRUE(hasIndex(io[3].request().index));
    EXPECT_TRUE(hasIndex(io[4].request().index));
    EXPECT_FALSE(hasIndex(io[5].request().index));

    for (uint32_t i : { 4u, 2u, 3u })
        bench.complete(io[i].request().index);
    bench.interrupt();
    bench.complete(io[5].request().index);
    bench.interrupt();
    ASSERT_EQ(completions.size(), 6u);
    for (auto const& c : completions)
        EXPECT_EQ(c.second, 0x01u);
    EXPECT_EQ(adapterIdle(bench.hw()), 1u);
    EXPECT_EQ(queuesIdle(bench.hw()), 1u);
    EXPECT_EQ(bench.hw().newEntries, 0u);
}

// A target at its limit keeps the next command in its own queue.
TEST(U320Queuing, TargetLimit)
{
    RequestBench bench(16);
    bench.hw().targetQueues[0].untaggedLimit = 1;
    TestIo first, second;
    first.set(IoCommand, bench.target(0));
    second.set(IoCommand, bench.target(0));
    queueIob(first.io());
    queueIob(second.io());
    EXPECT_EQ(bench.delivered(), 1u);
    EXPECT_EQ(bench.hw().targetQueues[0].waiting.head, &second.request());
    bench.complete(first.request().index);
    bench.interrupt();
    EXPECT_EQ(bench.delivered(), 2u) << "the completion started the waiting command";
    EXPECT_TRUE(hasIndex(second.request().index));
}

// The chip posts a further entry while the entry drains: all are served, the
// count disagrees, and the queue is looked at once more.
TEST(U320Interrupt, LateEntry)
{
    RequestBench bench(16);
    TestIo io[4];
    for (TestIo& i : io) {
        i.set(IoCommand, bench.target(1));
        queueIob(i.io());
    }
    for (uint32_t i = 0; i < 3; ++i)
        bench.complete(io[i].request().index);
    EXPECT_EQ(irqPending(bench.adapter()), uint32_t(IrqCompletions));
    EXPECT_EQ(bench.hw().newEntries, 3u);
    bench.complete(io[3].request().index);
    bench.chip.writes.clear();
    handleIrq(bench.adapter());
    EXPECT_EQ(completions.size(), 4u);
    EXPECT_EQ(writesTo(bench.chip, RegInterruptAck), std::vector<uint8_t> { InterruptComplete });
    EXPECT_EQ(bench.hw().newEntries, 0u);
    EXPECT_EQ(bench.hw().savedInterrupts, 0u);
}

// The first look of the interrupt thread: completions only, another condition
// (the sequencer then paused), a missing adapter.
TEST(U320Interrupt, Pending)
{
    RequestBench bench(16);
    EXPECT_EQ(irqPending(bench.adapter()), uint32_t(IrqNone));

    bench.chip.reg[RegInterruptStatus] = InterruptSequencer;
    EXPECT_EQ(irqPending(bench.adapter()), uint32_t(IrqException));
    EXPECT_TRUE(bench.chip.reg[RegHostControl] & HostPause);
    EXPECT_EQ(bench.hw().savedInterrupts, InterruptSequencer);
    EXPECT_EQ(bench.hw().savedHostControl, HostInterruptEnable);

    RequestBench gone(16);
    gone.hw().savedInterrupts = InterruptSequencer;
    gone.chip.reg[RegInterruptStatus] = InterruptGone;
    EXPECT_EQ(irqPending(gone.adapter()), uint32_t(IrqNone));
    EXPECT_EQ(gone.hw().savedInterrupts, 0u);

    // A completion bit without entries is counted again a bounded number of
    // times, not for ever.
    RequestBench stuck(16);
    stuck.chip.stuckStatus = InterruptComplete;
    EXPECT_EQ(irqPending(stuck.adapter()), uint32_t(IrqNone));
}

// A condition the layer cannot continue from (the program stopped on a block
// it cannot take) ends the requests in the chip with an error, and the
// sequencer runs again.
TEST(U320Interrupt, UnhandledConditionEndsRequests)
{
    RequestBench bench(16);
    TestIo io[2];
    for (TestIo& i : io) {
        i.set(IoCommand, bench.target(0));
        queueIob(i.io());
    }
    bench.chip.reg[RegInterruptStatus] = InterruptSequencer;
    bench.chip.reg[RegSequencerCode] = CodeBadBlock;
    EXPECT_EQ(bench.interrupt(), uint32_t(IrqException));
    ASSERT_EQ(completions.size(), 2u);
    for (auto const& c : completions)
        EXPECT_EQ(c.second, uint32_t(IoAdapterEvent3));
    EXPECT_EQ(adapterIdle(bench.hw()), 1u);
    EXPECT_FALSE(bench.chip.reg[RegHostControl] & HostPause) << "the sequencer runs again";

    // A completion for an index without a request recovers the adapter too.
    TestIo more;
    more.set(IoCommand, bench.target(0));
    queueIob(more.io());
    completions.clear();
    bench.posted = 0;
    bench.pass = bench.hw().completionPass;
    bench.complete(9);
    bench.interrupt();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, more.io());
    EXPECT_EQ(completions[0].second, uint32_t(IoAdapterEvent3));
}

// Eleven conditions in one call end in the recovery.
TEST(U320Interrupt, ExceptionLoopBounded)
{
    RequestBench bench(16);
    TestIo io;
    io.set(IoCommand, bench.target(0));
    queueIob(io.io());
    bench.chip.stuckStatus = InterruptBreakpoint;
    bench.chip.reg[RegHostControl] |= HostPause;
    bench.hw().savedInterrupts = InterruptBreakpoint;
    bench.hw().savedHostControl = HostInterruptEnable;
    handleIrq(bench.adapter());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoAdapterEvent3));
}

TEST(U320Request, Routines)
{
    RequestBench bench(16);
    TestIo io;
    io.set(IoCommand, bench.target(0));
    IoRequest& r = io.request();
    r.ioBlock = io.io();
    io.view().set(IoField::DataListVirtual, uint32_t(uintptr_t(io.list)));
    io.view().set(IoField::DataListLength, sizeof io.list);
    io.list[0] = { 0, 512 };
    io.list[1] = { 0, 3 };
    io.list[2] = { 0, 5 | ::dataListLast };
    io.list[3] = { 0, 1 };
    EXPECT_EQ(transferLengthEven(bench.chipOf(), &r), 1u) << "two odd lengths";
    io.list[2].byteCount = 4 | ::dataListLast;
    EXPECT_EQ(transferLengthEven(bench.chipOf(), &r), 0u);
    // No last mark: the walk ends with the list's memory.
    for (DataListElement& e : io.list)
        e = { 0, 3 };
    EXPECT_EQ(transferLengthEven(bench.chipOf(), &r), 1u);

    // The data count grows by the wide residue, the carry into the higher
    // bytes; with an odd byte held the request takes a residual instead.
    bench.hw().savedModePointer = ModeChannel0;
    // (The fake chip keeps these registers where mode 0x33 shows a page.)
    bench.chip.write(RegChannelCount, 0xFF);
    bench.chip.write(RegChannelCount + 1, 0xFF);
    bench.chip.write(RegChannelCount + 2, 0x00);
    adjustResidue(bench.chipOf(), &r, 1);
    EXPECT_EQ(bench.chip.read(RegChannelCount), 0x00);
    EXPECT_EQ(bench.chip.read(RegChannelCount + 1), 0x00);
    EXPECT_EQ(bench.chip.read(RegChannelCount + 2), 0x01);
    io.list[0] = { 0, 512 | ::dataListLast };
    bench.chip.write(RegChannelFlags, 1);
    adjustResidue(bench.chipOf(), &r, 1);
    EXPECT_EQ(r.reason, ReasonResidual);
    EXPECT_EQ(r.state, StateAdapterDone);
    EXPECT_EQ(r.residual, 1u);
    EXPECT_EQ(requestStatus(&r), 0x24u);

    bench.chip.writes.clear();
    bench.hw().modeRecord->routines.writeRegisters154And155(bench.chipOf(), 0x18);
    EXPECT_EQ(bench.chip.writes,
              (std::vector<std::pair<uint32_t, uint8_t>> { { RegRefresh154, 0x18 }, { RegRefresh154 + 1, 0x18 } }));
}

// Aborts: of a request the chip holds (deferred, or already done by the chip)
// and of one that waits in its queue.
TEST(U320Request, Abort)
{
    RequestBench bench(16);
    TestIo victim;
    victim.set(IoCommand, bench.target(0));
    queueIob(victim.io());
    ASSERT_TRUE(hasIndex(victim.request().index));

    victim.request().recoveryState = RecoveryCompleted;
    bench.complete(victim.request().index); // the chip has it done already
    TestIo abort;
    abort.set(IoAbort, bench.target(0));
    abort.view().set(IoField::OtherBlock, uint32_t(uintptr_t(victim.io())));
    queueIob(abort.io());
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back().first, abort.io());
    EXPECT_EQ(completions.back().second, 0x4Au);
}

// Functions answered through the special path.
TEST(U320Request, SpecialFunctions)
{
    RequestBench bench(16);
    TestIo check;
    check.set(IoAdapterCheck, bench.adapter());
    queueIob(check.io());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, 0x01u);

    // The bus scan ends at once while the layer scans nothing of its own.
    completions.clear();
    TestIo scan;
    scan.set(IoBusScan, bench.adapter());
    queueIob(scan.io());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, 0x01u);
}

}

namespace {

// A bus whose events never stop restarting the quiet count is given up after
// the bounded number of passes, not waited on for ever.
TEST(U320Request, QuietWaitBounded)
{
    RequestBench bench(4);
    bench.hw().settleMilliseconds = 1; // three quiet passes would do
    bench.chip.stuckStatus = InterruptScsi;
    bench.chip.timerRuns = 0;
    waitBusQuiet(bench.chipOf());
    EXPECT_EQ(bench.chip.timerRuns, 3 + waitBusQuietExtraPasses);
    EXPECT_TRUE(bench.hw().adapterFlags & FlagResetAtStart) << "the targets renegotiate all the same";
}

}
