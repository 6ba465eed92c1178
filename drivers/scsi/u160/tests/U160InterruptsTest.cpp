// Interrupt detection and handling of the U160 layer on a register-only chip:
// the completion ring, the interrupt loop's dispatch, its pass bound, and the
// routines that take requests out of the chip. The handlers it dispatches to
// are recorded, not run.
#include "drivers/scsi/u160/U160Interrupts.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace U160;
using namespace U160::Testing;
using namespace ChipLayer;

namespace {

struct Call {
    std::string what;
    Req* req;
    uint32_t arg;
};

std::vector<Call>* calls = nullptr;

void record(char const* what, Req* r = nullptr, uint32_t arg = 0)
{
    calls->push_back({ what, r, arg });
}

// Runs inside `finish` before it is recorded (a completion arriving meanwhile).
std::function<void(Req*)> onFinish;

IrqRoutines const recording = {
    [](Hw*, Req* r) { record("messageOut", r); },
    [](Hw*, Req* r) { record("restorePointers", r); },
    [](Hw*, Req* r) { record("sendPending", r); },
    [](Hw*, Req* r) { record("residual", r); },
    [](Hw*, Req* r) { record("messageIn", r); },
    [](Hw*, Req* r) { record("status", r); },
    [](Hw*, Req* r) { record("extended", r); },
    [](Hw*, Req* r) { record("noRequest", r); },
    [](Hw*, Req* r) { record("break", r); },
    [](Hw*, Req* r) { record("selectionTimeout", r); },
    [](Hw*, Req* r) { record("busFree", r); },
    [](Hw*, Req* r) { record("parity", r); },
    [](Hw*) { record("busReset"); },
    [](Hw*) { record("busEvent"); },
    [](Hw* hw, uint8_t reason) { record("recover", nullptr, reason | (hw->read(RegHostControl) & HostPause) << 8); },
    [](Hw*, Req* r) {
        if (onFinish)
            onFinish(r);
        record("finish", r);
    },
    [](Hw*) { record("deliver"); },
};

constexpr uint8_t slotCount = 3; // a ring of 4 entries

// An adapter of mode 4 with three slots, two targets' units and four requests;
// the mode table is a copy whose chip-list routines are recorded.
struct IrqFixture : testing::Test {
    std::unique_ptr<FakeAdapter> a;
    ModeTable mode;
    Req* slots[slotCount];
    uint8_t ring[(slotCount + 1) * ringEntryBytes];
    Req req[4] = {};
    TargetUnit units[2] = {};
    std::vector<Call> log;
    std::deque<uint8_t> statuses; // register 0x91, then 0

    void SetUp() override
    {
        calls = &log;
        log.clear();
        statuses.clear();
        onFinish = nullptr;
        a = std::make_unique<FakeAdapter>(pciId(vendorNewer, 0x0050));
        Hw& h = hw();
        h.variantIndex = Variant1;
        h.modeIndex = 4;
        ASSERT_TRUE(bindTables(&h));
        mode = *h.modeTable;
        mode.cancelRequest = [](Hw*, Req* r, uint8_t reason) { record("cancel", r, reason); };
        mode.postRequest = [](Hw*, Req* r) { record("post", r); };
        mode.beforeTransferChange = [](Hw*) { record("transferChange"); };
        h.modeTable = &mode;
        h.requestSlotCount = slotCount;
        for (Req*& s : slots)
            s = listEnd<Req>();
        h.slotTable = slots;
        std::memset(ring, ringEmpty, sizeof(ring));
        h.completionRing = ring;
        for (uint8_t t = 0; t < 2; ++t)
            units[t] = { &h, uint8_t(t + 1), 0, &h.targetSettings[t + 1], &h.targetQueues[t + 1] };
        for (uint8_t i = 0; i < 4; ++i) {
            req[i] = {};
            req[i].head.owner = &units[i % 2];
            req[i].head.slot = i < slotCount ? i : noSlot;
        }
        a->chip.readHook = [this](uint8_t r, uint8_t& value) {
            if (r != RegInterruptStatus)
                return false;
            value = statuses.empty() ? 0 : statuses.front();
            if (!statuses.empty())
                statuses.pop_front();
            return true;
        };
    }
    void TearDown() override { calls = nullptr; }

    Hw& hw() { return a->block.hardware; }
    FakeChip& chip() { return a->chip; }

    void placeInSlot(uint8_t i) { slots[req[i].head.slot] = &req[i]; }
    void ringEntry(uint8_t index, uint8_t slot, uint8_t phase)
    {
        ring[index * ringEntryBytes + ringSlotOffset] = slot;
        ring[index * ringEntryBytes + ringPhaseOffset] = phase;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (Call const& c : log)
            n.push_back(c.what);
        return n;
    }
    uint32_t acks(uint8_t value) const
    {
        uint32_t n = 0;
        for (auto [r, v] : a->chip.writes)
            n += r == RegInterruptAck && v == value;
        return n;
    }
};

TEST_F(IrqFixture, FullLapOfTheRingTakesNoOldEntryAgain)
{
    // Entries 2 and 3 are new; 0 and 1 carry the same phase byte from the lap before.
    hw().ringRead = 2;
    hw().ringPhase = 7;
    ringEntry(0, 2, 7);
    ringEntry(1, 2, 7);
    ringEntry(2, 0, 7);
    ringEntry(3, 1, 7);
    placeInSlot(0);
    placeInSlot(1);
    placeInSlot(2);
    EXPECT_EQ(hw().modeTable->countCompletions(&hw()), 2);
    EXPECT_EQ(interruptPending(&hw()), InterruptCompletions);
    EXPECT_EQ(hw().pendingCompletions, 2);
    EXPECT_EQ(acks(InterruptCompletions), 1u);

    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "finish", "finish", "deliver" }));
    EXPECT_EQ(log[0].req, &req[0]);
    EXPECT_EQ(log[1].req, &req[1]);
    EXPECT_EQ(hw().ringRead, 0);
    EXPECT_EQ(hw().ringPhase, 8);
    EXPECT_EQ(hw().pendingCompletions, 0);
    EXPECT_EQ(slots[2], &req[2]);
    EXPECT_EQ(acks(InterruptCompletions), 1u);
    // Nothing new: the next irqPending finds no completion.
    EXPECT_EQ(interruptPending(&hw()), 0);
}

TEST_F(IrqFixture, CompletionDuringTheDrainReadsTheRingAgain)
{
    ringEntry(0, 0, 0);
    placeInSlot(0);
    placeInSlot(1);
    ASSERT_EQ(interruptPending(&hw()), InterruptCompletions);
    ASSERT_EQ(hw().pendingCompletions, 1);
    // Slot 1 finishes while slot 0's completion is handled.
    onFinish = [this](Req* r) {
        if (r == &req[0])
            ringEntry(1, 1, 0);
    };
    chip().writes.clear();
    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "finish", "finish", "deliver" }));
    EXPECT_EQ(log[1].req, &req[1]);
    EXPECT_EQ(acks(InterruptCompletions), 1u);
    EXPECT_EQ(hw().pendingCompletions, 0);
    EXPECT_EQ(hw().ringRead, 2);
}

TEST_F(IrqFixture, RingEntriesWithoutARequestRecoverOrAreSkipped)
{
    struct Case {
        char const* name;
        uint8_t firstSlot; // slot of ring entry 0; entry 1 names slot 1
        uint8_t state0; // state of the request in slot 0
        std::vector<std::string> expected;
        uint8_t ringReadAfter;
    };
    Case const cases[] = {
        // An empty slot, and a slot index beyond the table: one recovery with
        // the sequencer paused, the rest of the ring left for the next interrupt.
        { "empty slot", 2, 0, { "recover", "deliver" }, 1 },
        { "index past the table", 200, 0, { "recover", "deliver" }, 1 },
        { "ignored request", 0, StateAbortArmed, { "finish", "deliver" }, 2 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        req[0].state = c.state0;
        placeInSlot(0);
        placeInSlot(1);
        ringEntry(0, c.firstSlot, 0);
        ringEntry(1, 1, 0);
        ASSERT_EQ(interruptPending(&hw()), InterruptCompletions);
        handleInterrupt(&hw(), recording);
        EXPECT_EQ(names(), c.expected);
        EXPECT_EQ(hw().ringRead, c.ringReadAfter);
        if (c.expected[0] == "recover") {
            EXPECT_EQ(log[0].arg, RecoverRingEmptySlot | HostPause << 8);
            EXPECT_FALSE(chip().paused()); // the run state is back
            EXPECT_EQ(slots[1], &req[1]);
        } else {
            EXPECT_EQ(log[0].req, &req[1]);
            EXPECT_EQ(slots[0], &req[0]); // the ignored request keeps its slot
        }
    }
}

TEST_F(IrqFixture, RepeatedRingEntryDoesNotEndARequestTwice)
{
    // Ending slot 0's request may hand the slot on at once (a waiting request,
    // or one its completion queues): the repeated entry must not end that one.
    for (bool const handedOn : { false, true }) {
        SCOPED_TRACE(handedOn ? "slot handed on" : "slot left empty");
        SetUp();
        placeInSlot(0);
        ringEntry(0, 0, 0);
        ringEntry(1, 0, 0);
        if (handedOn)
            onFinish = [this](Req* r) {
                if (r == &req[0])
                    slots[0] = &req[1];
            };
        ASSERT_EQ(interruptPending(&hw()), InterruptCompletions);
        handleInterrupt(&hw(), recording);
        if (handedOn) {
            EXPECT_EQ(names(), (std::vector<std::string> { "finish", "deliver" }));
            EXPECT_EQ(slots[0], &req[1]);
            EXPECT_EQ(hw().pendingCompletions, 0);
        } else {
            EXPECT_EQ(names(), (std::vector<std::string> { "finish", "recover", "deliver" }));
            EXPECT_EQ(slots[0], listEnd<Req>());
        }
        EXPECT_EQ(log[0].req, &req[0]);
    }
}

TEST_F(IrqFixture, EntryArrivingDuringTheDrainEndsTheRequestThatTookTheSlot)
{
    // Slot 0 goes to req[1], which finishes while the ring is drained.
    placeInSlot(0);
    ringEntry(0, 0, 0);
    onFinish = [this](Req* r) {
        if (r == &req[0]) {
            slots[0] = &req[1];
            ringEntry(1, 0, 0);
        }
    };
    ASSERT_EQ(interruptPending(&hw()), InterruptCompletions);
    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "finish", "finish", "deliver" }));
    EXPECT_EQ(log[1].req, &req[1]);
    EXPECT_EQ(slots[0], listEnd<Req>());
}

TEST_F(IrqFixture, InterruptPendingLatchesCausesAndPauses)
{
    struct Case {
        char const* name;
        std::vector<uint8_t> statuses;
        uint8_t answer;
        uint8_t causes;
        bool paused;
        uint32_t completionAcks;
    };
    Case const cases[] = {
        { "sequencer code", { 0x51 }, 0x01, 0x51, true, 0 },
        { "SCSI interrupt without code", { 0x34 }, 0x04, 0x04, true, 0 },
        { "break", { 0x08 }, 0x08, 0x08, true, 0 },
        { "chip gone", { InterruptGone }, 0, 0, false, 0 },
        // A completion flag without a new entry is looked at twice, then acknowledged.
        { "stale completion flag", { 0x02, 0x02 }, 0, 0, false, 1 },
        { "nothing", {}, 0, 0, false, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        hw().pendingCauses = c.name == std::string("chip gone") ? 0x51 : 0;
        statuses.assign(c.statuses.begin(), c.statuses.end());
        chip().reg[RegHostControl] = HostInterruptEnable;
        EXPECT_EQ(interruptPending(&hw()), c.answer);
        EXPECT_EQ(hw().pendingCauses, c.causes);
        EXPECT_EQ(chip().paused(), c.paused);
        EXPECT_EQ(acks(InterruptCompletions), c.completionAcks);
        if (c.paused) {
            EXPECT_EQ(hw().hostControlSeen, HostInterruptEnable);
            EXPECT_EQ(chip().reg[RegHostControl] & HostInterruptEnable, 0); // masked while handled
            EXPECT_GE(chip().countReads(RegStatusEE), 1u); // variant 1's read after a pause
        }
    }
}

TEST_F(IrqFixture, InterruptLoopDispatchesByCodeAndEvent)
{
    ModeRegisters const& map = modeRegisterTable[4];
    struct Case {
        uint8_t status;
        uint8_t scsi; // register 0x0C
        uint8_t slotIndex; // the slot register's value (slot 0 holds req[0], slot 2 is empty)
        char const* handler;
        uint32_t arg; // the recovery reason
        bool withRequest;
        uint8_t ack; // 0: none
    };
    Case const cases[] = {
        { 0x01, 0, 0, "messageOut", 0, true, InterruptSequencer },
        { 0x11, 0, 0, "restorePointers", 0, true, InterruptSequencer },
        { 0x21, 0, 0, "sendPending", 0, true, InterruptSequencer },
        { 0x31, 0, 0, "residual", 0, true, InterruptSequencer },
        { 0x41, 0, 0, "messageIn", 0, true, InterruptSequencer },
        { 0x51, 0, 0, "status", 0, true, InterruptSequencer },
        { 0x61, 0, 0, "recover", RecoverCode60, false, InterruptSequencer },
        { 0x71, 0, 0, "extended", 0, true, InterruptSequencer },
        { 0x81, 0, 0, "noRequest", 0, true, InterruptSequencer },
        { 0x91, 0, 0, "noRequest", 0, true, InterruptSequencer },
        { 0xA1, 0, 0, "break", 0, true, InterruptSequencer },
        { 0xB1, 0, 0, "break", 0, true, InterruptSequencer },
        { 0xC1, 0, 0, "recover", RecoverUnknownCode, false, InterruptSequencer },
        { 0xD1, 0, 0, "recover", RecoverUnknownCode, false, InterruptSequencer },
        { 0xE1, 0, 0, "transferChange", 0, false, InterruptSequencer },
        { 0xF1, 0, 0, "recover", RecoverUnknownCode, false, InterruptSequencer },
        // Without a request: 0x40 becomes 0x80, 0xA0 keeps its handler, 0xE0
        // still reaches the mode's routine.
        { 0x41, 0, noSlot, "noRequest", 0, false, InterruptSequencer },
        { 0x41, 0, 2, "noRequest", 0, false, InterruptSequencer },
        { 0x51, 0, 200, "noRequest", 0, false, InterruptSequencer },
        { 0xA1, 0, noSlot, "break", 0, false, InterruptSequencer },
        { 0xE1, 0, 2, "transferChange", 0, false, InterruptSequencer },
        { 0xB1, 0, noSlot, "noRequest", 0, false, InterruptSequencer },
        // SCSI interrupts by register 0x0C, in this order.
        { 0x04, 0x88, 0, "selectionTimeout", 0, true, InterruptScsi },
        { 0x04, 0x0C, 0, "busFree", 0, true, InterruptScsi },
        { 0x04, 0x04, 0, "parity", 0, true, InterruptScsi },
        { 0x04, 0x10, 0, "recover", RecoverPhaseMismatch, false, InterruptScsi },
        { 0x04, 0x02, 0, "", 0, false, InterruptScsi },
        { 0x08, 0, 0, "break", 0, true, InterruptBreak },
        // Bus reset seen and the second event register: no acknowledge here.
        { 0x51, 0x20, 0, "busReset", 0, false, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.status) << "/" << int(c.scsi) << "/" << int(c.slotIndex));
        SetUp();
        placeInSlot(0);
        statuses = { c.status };
        chip().reg[RegScsiEvent] = c.scsi;
        chip().reg[RegBusSignals] = 0xF5;
        // The selecting slot on a selection time-out, else the active one.
        chip().reg[c.scsi & ScsiSelectionTimeout ? map.selectingSlot : map.activeSlot] = c.slotIndex;
        chip().reg[c.scsi & ScsiSelectionTimeout ? map.activeSlot : map.selectingSlot] = noSlot;
        hw().pendingCauses = c.status & InterruptCauses;
        hw().hostControlSeen = HostInterruptEnable | HostPause;
        chip().reg[RegHostControl] = HostPause;
        handleInterrupt(&hw(), recording);
        ASSERT_GE(log.size(), 1u);
        Call const& first = log[0];
        if (*c.handler) {
            EXPECT_EQ(first.what, c.handler);
            EXPECT_EQ(first.req, c.withRequest ? &req[0] : nullptr);
            EXPECT_EQ(first.arg & 0xFF, c.arg);
        } else {
            EXPECT_EQ(first.what, "deliver");
            bool cleared = false; // written back to clear it
            for (auto [r, v] : chip().writes)
                cleared |= r == RegScsiEvent && v == ScsiEvent02;
            EXPECT_TRUE(cleared);
        }
        if (c.arg == RecoverPhaseMismatch) {
            EXPECT_EQ(chip().reg[RegBusSignals], 0xE0);
        }
        EXPECT_EQ(acks(InterruptSequencer) + acks(InterruptScsi) + acks(InterruptBreak), c.ack ? 1u : 0u);
        if (c.ack) {
            EXPECT_EQ(acks(c.ack), 1u);
        }
        EXPECT_EQ(log.back().what, "deliver");
        // Restarted with the interrupt enable irqPending found.
        EXPECT_EQ(chip().reg[RegHostControl], HostInterruptEnable);
    }
    SetUp();
    statuses = { 0x51 };
    chip().reg[RegScsiEvent2] = scsiEvent2Recover;
    hw().pendingCauses = 0x51;
    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "busEvent", "deliver" }));
}

TEST_F(IrqFixture, InterruptLoopEndsOnTheEleventhPassOrAGoneChip)
{
    placeInSlot(0);
    chip().reg[modeRegisterTable[4].activeSlot] = 0;
    statuses.assign(40, 0x51);
    hw().pendingCauses = 0x51;
    hw().hostControlSeen = HostInterruptEnable;
    handleInterrupt(&hw(), recording);
    std::vector<std::string> expected(interruptPassesMax, "status");
    expected.push_back("recover");
    expected.push_back("deliver");
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(log[interruptPassesMax].arg & 0xFF, RecoverTooManyPasses);
    EXPECT_EQ(chip().reg[RegHostControl], HostInterruptEnable);

    SetUp();
    statuses = { 0x51, InterruptGone };
    hw().pendingCauses = 0x51;
    chip().reg[RegHostControl] = HostPause;
    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "noRequest", "deliver" }));
    EXPECT_FALSE(chip().paused());
}

TEST_F(IrqFixture, SecondCallWithoutIrqPendingOnlyDelivers)
{
    ringEntry(0, 0, 0);
    placeInSlot(0);
    statuses = { 0x51 };
    hw().pendingCauses = InterruptCompletions | 0x51;
    handleInterrupt(&hw(), recording);
    log.clear();
    chip().writes.clear();
    statuses = { 0x51 };
    handleInterrupt(&hw(), recording);
    EXPECT_EQ(names(), (std::vector<std::string> { "deliver" }));
    EXPECT_TRUE(chip().writes.empty());
}

TEST_F(IrqFixture, AbortOneRequestAnswersByTheVictimsState)
{
    struct Case {
        char const* name;
        bool inChip;
        uint8_t stateAfterCancel;
        uint8_t cls;
        uint8_t code;
    };
    Case const cases[] = {
        { "already finished", true, StateCannotStop, ClassCondition, CodeAbortFinished },
        { "taken back", true, StateTakenBack, ClassGood, 0x66 }, // the code stays
        { "asked of the sequencer", true, StateAbortDeferred, ClassNone, CodeAbortCaught },
        { "other state", true, 3, 0x77, 0x66 },
        { "not in the chip", false, 0, ClassCondition, CodeAbortNotFound },
    };
    static uint8_t stateAfter;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stateAfter = c.stateAfterCancel;
        mode.cancelRequest = [](Hw*, Req* r, uint8_t reason) {
            record("cancel", r, reason);
            r->state = stateAfter;
        };
        if (c.inChip)
            placeInSlot(1);
        Req& abort = req[3];
        abort.head.kind = KindAbort;
        abort.head.owner = &req[1];
        abort.head.completionClass = 0x77;
        abort.head.completionCode = 0x66;
        runSpecialRequest(&hw(), &abort);
        EXPECT_EQ(abort.head.completionClass, c.cls);
        EXPECT_EQ(abort.head.completionCode, c.code);
        if (c.inChip) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].req, &req[1]);
            EXPECT_EQ(log[0].arg, cancelAbort);
        } else {
            EXPECT_TRUE(log.empty());
        }
        EXPECT_FALSE(chip().paused()); // the run state it found
    }
}

TEST_F(IrqFixture, AbortAllOfTargetCancelsOnlyItsTargetsRequests)
{
    placeInSlot(0); // target 1
    placeInSlot(1); // target 2
    placeInSlot(2); // target 1
    Req& abort = req[3];
    abort.head.kind = KindAbortTarget;
    abort.head.owner = &units[0];
    chip().reg[RegHostControl] = HostPause;
    runSpecialRequest(&hw(), &abort);
    ASSERT_EQ(names(), (std::vector<std::string> { "cancel", "cancel" }));
    EXPECT_EQ(log[0].req, &req[0]);
    EXPECT_EQ(log[1].req, &req[2]);
    EXPECT_EQ(abort.head.completionClass, ClassGood);
    EXPECT_TRUE(chip().paused()); // paused before, paused after

    EXPECT_FALSE(targetHasNoRequest(&hw(), 1));
    EXPECT_TRUE(targetHasNoRequest(&hw(), 3));
    EXPECT_FALSE(slotsAllFree(&hw()));
    EXPECT_EQ(adapterActivity(&hw()), 2u);
    for (Req*& s : slots)
        s = listEnd<Req>();
    EXPECT_TRUE(targetHasNoRequest(&hw(), 1));
    EXPECT_EQ(adapterActivity(&hw()), 1u);
}

TEST_F(IrqFixture, IssueAndSpecialRequestsReachTheChip)
{
    issueRequest(&hw(), &req[1]);
    EXPECT_EQ(slots[1], &req[1]);
    EXPECT_EQ(names(), (std::vector<std::string> { "post" }));

    struct Case {
        uint16_t flags;
        uint16_t flagsAfter;
    };
    Case const rescans[] = {
        { AdScanSettingRescan, AdScanSettingRescan | AdRescan },
        { AdScanSetting, AdScanSetting },
        { 0, 0 },
    };
    for (Case const& c : rescans) {
        Req rescan = {};
        rescan.head.kind = KindRescan;
        rescan.head.owner = &hw();
        hw().adapterFlags = c.flags;
        runSpecialRequest(&hw(), &rescan);
        EXPECT_EQ(hw().adapterFlags, c.flagsAfter);
        EXPECT_EQ(rescan.head.completionClass, ClassGood);
    }
}

}

namespace {

std::vector<IoBlock*> delivered;

uint32_t noteDelivery(IoBlock* block)
{
    delivered.push_back(block);
    return 0;
}

TEST(U160Delivery, CompletedListGetsTheStatusTable)
{
    struct Case {
        uint8_t cls;
        uint8_t code;
        uint8_t scsi;
        bool senseAsked;
        uint32_t senseLength;
        uint32_t status;
        uint32_t senseCount; // 0xFFFFFFFF: left alone
        uint32_t residual; // 0xFFFFFFFF: left alone
    };
    constexpr uint32_t leftAlone = 0xFFFFFFFF;
    constexpr uint32_t statusBefore = 0x99; // the status word before delivery
    Case const cases[] = {
        { ClassGood, 0x12, 0x02, false, 0, 0x01, leftAlone, leftAlone },
        { ClassNone, CodeAbortCaught, 0, false, 0, 0x49, leftAlone, leftAlone },
        { ClassNone, 0x11, 0, false, 0, statusBefore, leftAlone, leftAlone },
        { ClassTerminated, CodeAbort, 0, false, 0, 0x40, leftAlone, leftAlone },
        { ClassTerminated, CodeErrorEvent, 0, false, 0, 0x4B, leftAlone, leftAlone },
        { ClassTerminated, 0x20, 0, false, 0, 0x50, leftAlone, leftAlone },
        { ClassCondition, CodeNone, 0x10, false, 0, 0x01, leftAlone, leftAlone },
        { ClassCondition, ChipLayer::CodeResidual, 0x00, false, 0, 0x24, leftAlone, 500 },
        { ClassCondition, CodeNone, 0x02, false, 18, 0x03, leftAlone, leftAlone },
        // The bytes of a sense buffer above 255 count as received.
        { ClassCondition, CodeNone, 0x02, true, 300, 0x02, 18 + 45, leftAlone },
        { ClassCondition, ChipLayer::CodeResidual, 0x02, true, 32, 0x02, 18, 500 },
        { ClassCondition, CodeNone, 0x08, false, 0, 0x30, leftAlone, leftAlone },
        { ClassCondition, CodeNone, 0x18, false, 0, 0x32, leftAlone, leftAlone },
        { ClassCondition, ChipLayer::CodeResidual, 0x28, false, 0, 0x31, leftAlone, leftAlone },
        { ClassCondition, CodeNone, 0x22, false, 0, 0x60, leftAlone, leftAlone },
        { ClassCondition, CodeSelectionTimeout, 0, false, 0, 0x20, leftAlone, leftAlone },
        { ClassCondition, CodeBusFree, 0, false, 0, 0x22, leftAlone, leftAlone },
        { ClassCondition, CodeSenseFailed, 0, false, 0, 0x05, leftAlone, leftAlone },
        { ClassCondition, CodeAbortNotFound, 0, false, 0, 0x48, leftAlone, leftAlone },
        { ClassCondition, CodeAbortFinished, 0, false, 0, 0x4A, leftAlone, leftAlone },
        { ClassCondition, CodeError72, 0, false, 0, 0x23, leftAlone, leftAlone },
        { ClassCondition, codeBusResetFailed, 0, false, 0, 0x86, leftAlone, leftAlone },
        { ClassCondition, codeMessageRejected, 0, false, 0, 0x21, leftAlone, leftAlone },
        { ClassCondition, 0x14, 0, false, 0, 0x50, leftAlone, leftAlone },
        { ClassCondition, 0x33, 0, false, 0, statusBefore, leftAlone, leftAlone },
        { 4, CodeNone, 0, false, 0, statusBefore, leftAlone, leftAlone },
    };
    constexpr size_t caseCount = sizeof(cases) / sizeof(cases[0]);
    std::vector<std::array<uint32_t, 32>> blocks(caseCount); // IoBlocks, word-aligned
    std::vector<Req> requests(caseCount);
    HardwareState hw = {};
    hw.completed.reset();
    for (size_t i = 0; i < caseCount; ++i) {
        Case const& c = cases[i];
        IoBlock* block = reinterpret_cast<IoBlock*>(blocks[i].data());
        IoBlockView io = ioView(block);
        for (uint8_t f = 0; f < ioFieldCount; ++f)
            io.set(IoField(f), leftAlone);
        io.set(IoField::Options, c.senseAsked ? uint32_t(OptionAutoSense) : 0u);
        io.set(IoField::SenseLength, c.senseLength);
        io.set(IoField::Status, statusBefore);
        io.set(IoField::Completion, uint32_t(uintptr_t(&noteDelivery)));
        Req& r = requests[i];
        r = {};
        r.head.completionClass = c.cls;
        r.head.completionCode = c.code;
        r.head.scsiStatus = c.scsi;
        r.senseCount = 18;
        r.dataResidual = 500;
        r.ioBlock = block;
        hw.completed.append(&r);
    }
    delivered.clear();
    deliverCompleted(&hw);
    ASSERT_EQ(delivered.size(), caseCount);
    EXPECT_TRUE(hw.completed.empty());
    EXPECT_EQ(hw.completed.tail, listEnd<Req>());
    for (size_t i = 0; i < caseCount; ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(testing::Message() << std::hex << int(c.cls) << "/" << int(c.code) << "/" << int(c.scsi));
        IoBlock* block = reinterpret_cast<IoBlock*>(blocks[i].data());
        EXPECT_EQ(delivered[i], block); // in list order
        IoBlockView io = ioView(block);
        EXPECT_EQ(io.get(IoField::Status), c.status);
        EXPECT_EQ(io.get(IoField::SenseReceived), c.senseCount);
        EXPECT_EQ(io.get(IoField::Residual), c.residual);
    }
}

}
