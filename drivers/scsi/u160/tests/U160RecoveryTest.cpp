// Bus reset and adapter recovery on the fake chip: which recovery a chip state
// leads to, how the requests in the chip and the waiting ones end, the
// module's events, and the bus reset a request asks for.
#include "drivers/scsi/u160/tests/U160ExceptionBench.h"

#include <gtest/gtest.h>

using namespace U160;
using namespace U160::Testing;
using namespace ChipLayer;

namespace {

std::vector<uint32_t> events(std::initializer_list<uint32_t> e)
{
    return e;
}

TEST(U160Recovery, TheChipStateChoosesTheRecovery)
{
    struct {
        char const* name;
        uint8_t event; // register 0x0C
        uint8_t event2; // register 0x0B
        uint8_t status; // register 0x91
        uint8_t code; // every request in the chip, 0: untouched
        std::vector<uint32_t> events;
    } const cases[] = {
        { "bus reset seen", ScsiBusReset, 0, InterruptScsi, CodeResetSeen,
          events({ OsmEventHold, OsmEventBusReset, OsmEventRelease }) },
        { "error bit", 0, scsiEvent2Recover, InterruptScsi, CodeErrorEvent,
          events({ OsmEventHold, EventTypeErrorBit, OsmEventRelease }) },
        { "bus went free", ScsiBusFree, 0, InterruptScsi, 0, {} },
        { "bus free without a SCSI interrupt", ScsiBusFree, 0, InterruptSequencer, CodeRecovery,
          events({ OsmEventHold, OsmEventAdapterRecovered, OsmEventRelease }) },
        { "anything else", 0, 0, InterruptSequencer | 0x60, CodeRecovery,
          events({ OsmEventHold, OsmEventAdapterRecovered, OsmEventRelease }) },
    };
    for (uint8_t const modeIndex : { Mode0, Mode3, Mode4, Mode5, Mode6, Mode7 }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " in mode " << int(modeIndex));
            ExceptionBench b(modeIndex);
            b.chip().reg[RegScsiEvent] = c.event;
            b.chip().reg[RegScsiEvent2] = c.event2;
            b.chip().reg[RegInterruptStatus] = c.status;
            b.hw().adapterFlags = AdRescan;
            recoverBusPhase(&b.hw(), RecoverUnknownCode);
            for (uint8_t i = 0; i < ExceptionBench::slotCount; ++i) {
                EXPECT_EQ(b.finished(b.request(i)), c.code != 0) << int(i);
                EXPECT_EQ(b.inSlot(i), c.code == 0) << int(i);
                if (c.code) {
                    EXPECT_EQ(b.request(i).head.completionClass, ClassTerminated);
                    EXPECT_EQ(b.request(i).head.completionCode, c.code);
                }
            }
            EXPECT_EQ(b.records.events, c.events);
            EXPECT_EQ(b.records.queueResets, c.code ? 1u : 0u);
            EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
            // Every recovery that ended requests marks every target for renegotiation.
            EXPECT_EQ(bool(b.hw().targetSettings[9].flags & SetRenegotiate), c.code != 0);
            EXPECT_EQ(b.hw().adapterFlags, c.code ? AdResetRecovery : AdRescan);
            EXPECT_EQ(b.chip().reg[RegScsiEvent] & ScsiBusReset, 0);
            if (c.code) { // the sequencer runs again with its interrupts as they were
                EXPECT_EQ(b.chip().reg[RegHostControl], HostInterruptEnable);
            }
            EXPECT_FALSE(adapterOf(&b.hw())->adapterState & StateHeld);
        }
    }
}

TEST(U160Recovery, ABusResetByAnotherDeviceEndsEveryRequestWithStatus43)
{
    ExceptionBench b(Mode4);
    b.chip().reg[RegScsiEvent] = ScsiBusReset;
    // A request waiting for a slot and one waiting at its target end too.
    Req waiting = {};
    waiting.head.kind = KindCommand;
    waiting.head.owner = &b.units[0];
    Req held = waiting;
    b.hw().adapterWait.append(&waiting);
    b.hw().targetQueues[2].wait.append(&held);
    bool heldDuring = false;
    b.mode.resetSequencerQueues = [](Hw*) { ++recorded->queueResets; };
    b.adapter.block.callbacks.OsmEvent = [](OsmAdapterContext*, uint32_t event, uint32_t) {
        recorded->events.push_back(event);
    };
    b.chip().readHook = [&b, &heldDuring](uint8_t reg, uint8_t&) {
        if (reg == RegScsiSequence) // read while the bus is being reset
            heldDuring = adapterOf(&b.hw())->adapterState & StateHeld;
        return false;
    };
    handleBusReset(&b.hw());
    EXPECT_TRUE(heldDuring);
    for (uint8_t i = 0; i < ExceptionBench::slotCount; ++i)
        EXPECT_EQ(ExceptionBench::ioStatus(b.request(i)), StBusResetSeen) << int(i);
    for (Req const* r : { &waiting, &held }) {
        EXPECT_TRUE(b.finished(*r));
        EXPECT_EQ(ExceptionBench::ioStatus(*r), StBusResetSeen);
    }
    EXPECT_EQ(b.finishedCount(), ExceptionBench::slotCount + 2u);
    EXPECT_EQ(b.records.events, events({ OsmEventHold, OsmEventBusReset, OsmEventRelease }));
}

TEST(U160Recovery, ARecoveryWhoseBusResetFailsReportsTheBusStuckOnce)
{
    enum How { Works, BusStaysBusy, ResetTimesOut };
    for (How const how : { Works, BusStaysBusy, ResetTimesOut }) {
        SCOPED_TRACE(int(how));
        ExceptionBench b(Mode0);
        b.chip().reg[RegInterruptStatus] = InterruptSequencer | 0xC0;
        // The bus signals never change after the reset, or the delay routine
        // that times the reset never ends.
        b.chip().readHook = [how](uint8_t reg, uint8_t& value) {
            if (reg != RegBusSignals || how != BusStaysBusy)
                return false;
            value = PhaseDataIn | SignalAck;
            return true;
        };
        b.delayRuns = how != ResetTimesOut;
        recoverBusPhase(&b.hw(), RecoverUnknownCode);
        uint32_t const ended = how == Works ? OsmEventAdapterRecovered : OsmEventBusStuck;
        EXPECT_EQ(b.records.events, events({ OsmEventHold, ended, OsmEventRelease }));
        EXPECT_FALSE(adapterOf(&b.hw())->adapterState & stateBusHung);
        EXPECT_EQ(b.hw().resetSeen, 0);
        EXPECT_EQ(ExceptionBench::ioStatus(b.request(0)), StRecovery);
        // The next recovery reports as usual.
        b.records.events.clear();
        raiseEvent(&b.hw(), EventTypeRecovered);
        EXPECT_EQ(b.records.events, events({ OsmEventAdapterRecovered }));
    }
}

TEST(U160Recovery, EventTypesGiveTheModuleItsEvents)
{
    struct {
        uint32_t type;
        bool resetSeen;
        uint32_t event;
    } const cases[] = {
        { EventTypeBusReset, false, OsmEventBusReset },  { EventTypeRecovered, false, OsmEventAdapterRecovered },
        { EventTypeErrorBit, false, EventTypeErrorBit }, { EventTypeBusHung, false, OsmEventBusStuck },
        { EventTypeBusReset, true, OsmEventBusStuck },   { EventTypeRecovered, true, OsmEventBusStuck },
        { EventTypeErrorBit, true, OsmEventBusStuck },   { EventTypeHold, true, OsmEventHold },
        { EventTypeRelease, true, OsmEventRelease },     { 2, false, OsmEventNone },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.resetSeen);
        ExceptionBench b(Mode0);
        b.hw().resetSeen = c.resetSeen;
        raiseEvent(&b.hw(), c.type);
        EXPECT_EQ(b.records.events, events({ c.event }));
        bool const consumed = c.event == OsmEventBusStuck;
        EXPECT_EQ(b.hw().resetSeen, c.resetSeen && !consumed);
        EXPECT_EQ(bool(adapterOf(&b.hw())->adapterState & StateHeld), c.type == EventTypeHold);
    }
}

TEST(U160Recovery, ABusResetRequestEndsTheRequestsInTheChip)
{
    for (bool const fails : { false, true }) {
        SCOPED_TRACE(fails);
        ExceptionBench b(Mode6);
        b.chip().reg[RegHostControl] = HostInterruptEnable; // running
        b.delayRuns = !fails; // a reset the delay routine never ends fails
        Req reset = {};
        reset.head.kind = KindBusReset;
        reset.head.owner = &b.hw();
        performBusReset(&b.hw(), &reset);
        EXPECT_EQ(reset.head.completionClass, fails ? ClassCondition : ClassGood);
        EXPECT_EQ(reset.head.completionCode, fails ? codeBusResetFailed : uint8_t(CodeNone));
        EXPECT_FALSE(b.finished(reset)); // its caller completes it
        for (uint8_t i = 0; i < ExceptionBench::slotCount; ++i)
            EXPECT_EQ(ExceptionBench::ioStatus(b.request(i)), StBusReset) << int(i);
        EXPECT_EQ(b.records.queueResets, 1u);
        EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
        EXPECT_FALSE(b.chip().paused());
        EXPECT_TRUE(b.records.events.empty());
    }
}

TEST(U160Recovery, OnlyThisAdaptersRequestsInTheChipEnd)
{
    ExceptionBench b(Mode4);
    ExceptionBench other(Mode4);
    // Slot 3 holds a request of another adapter sharing the table memory,
    // slot 1 is empty.
    b.table[3] = &other.request(3);
    b.table[1] = listEnd<Req>();
    endRequestsInChip(&b.hw(), CodeRecovery);
    EXPECT_TRUE(b.finished(b.request(0)));
    EXPECT_TRUE(b.finished(b.request(2)));
    EXPECT_FALSE(b.finished(b.request(1)));
    EXPECT_EQ(b.finishedCount(), 2u);
    EXPECT_EQ(b.table[3], &other.request(3));
    EXPECT_EQ(other.request(3).head.completionCode, CodeNone);

    // A target reset's siblings: the target's other requests of this adapter.
    ExceptionBench c(Mode4);
    c.table[0] = &other.request(0); // target 2 of another adapter
    abortTargetSiblings(&c.hw(), &c.request(1));
    EXPECT_EQ(c.records.calls.size(), 0u);
    c.table[0] = &c.request(0);
    abortTargetSiblings(&c.hw(), &c.request(1));
    EXPECT_EQ(c.records.calls, (std::vector<std::pair<std::string, Req*>> { { "cancelRequest", &c.request(0) } }));
}

TEST(U160Recovery, AnIndexFromTheChipOutsideTheTableNamesNoRequest)
{
    ExceptionBench b(Mode0);
    struct {
        uint8_t index;
        Req* expected;
    } const cases[] = {
        { 0, &b.request(0) },
        { ExceptionBench::slotCount - 1, &b.request(ExceptionBench::slotCount - 1) },
        { ExceptionBench::slotCount, nullptr },
        { 0x80, nullptr },
        { slotLast, nullptr },
    };
    for (auto const& c : cases)
        EXPECT_EQ(requestIn(&b.hw(), c.index), c.expected) << int(c.index);
    b.table[2] = listEnd<Req>();
    EXPECT_EQ(requestIn(&b.hw(), 2), nullptr);
}

TEST(U160Recovery, AnErrorCompletionSettlesTheClassAndEndsADeviceReset)
{
    struct {
        uint8_t kind;
        uint8_t cls;
        uint8_t code;
        uint8_t status;
        uint8_t wanted;
        uint8_t clsAfter;
        uint8_t codeAfter;
        bool transfer;
    } const cases[] = {
        { KindCommand, ClassNone, CodeNone, ScsiGood, 0, ClassGood, CodeNone, false },
        { KindCommand, ClassNone, CodeSelectionTimeout, ScsiGood, 0, ClassCondition, CodeSelectionTimeout, false },
        { KindCommand, ClassTerminated, CodeAbort, ScsiGood, 0, ClassTerminated, CodeAbort, false },
        { KindCommand, ClassTerminated, CodeAbort, ScsiCheckCondition, 0, ClassCondition, CodeNone, false },
        { KindCommand, ClassNone, CodeDeviceReset, ScsiConditionMet, 0, ClassGood, CodeDeviceReset, false },
        { KindDeviceReset, ClassNone, CodeNone, ScsiGood, WantedAny, ClassGood, CodeNone, true },
        { KindDeviceReset, ClassNone, CodeNone, ScsiGood, 0, ClassGood, CodeNone, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << int(c.cls) << " " << int(c.code) << " "
                                        << int(c.status));
        ExceptionBench b(Mode5);
        b.chip().reg[RegHostControl] = HostInterruptEnable; // running
        b.hw().targetSettings[5].wanted = c.wanted;
        Req& r = b.request(2);
        r.head.kind = c.kind;
        r.head.completionClass = c.cls;
        r.head.completionCode = c.code;
        r.head.scsiStatus = c.status;
        completeWithError(&r);
        EXPECT_EQ(r.head.completionClass, c.clsAfter);
        EXPECT_EQ(r.head.completionCode, c.codeAfter);
        EXPECT_FALSE(b.inSlot(2));
        EXPECT_TRUE(b.finished(r));
        auto const expected = c.transfer
            ? std::vector<std::pair<uint8_t, TransferWord>> { { 5, c.wanted ? transferNegotiate : TransferWord(0) } }
            : std::vector<std::pair<uint8_t, TransferWord>> {};
        EXPECT_EQ(b.records.transfers, expected);
        EXPECT_FALSE(b.chip().paused()); // left running as found
    }
}

}

namespace {

TEST(U160Recovery, AFinishedMarkedBlockLowersTheMarkedCount)
{
    ExceptionBench b(Mode7);
    CommandBlockLayout const& fields = commandBlockLayouts[Mode7];
    uint8_t blocks[3][commandBlockBytesLarge] = {};
    SlotDescriptor descriptors[3] = {};
    for (uint8_t i = 0; i < 3; ++i) {
        descriptors[i] = { i, 0, commandBlockBytesLarge, blocks[i], nullptr };
        b.request(i).slotDescriptor = &descriptors[i];
    }
    blocks[0][fields.mark] = fields.markBit;
    blocks[2][fields.mark] = fields.markBit;
    b.hw().markedBlockCount = 2;
    b.chip().reg[regMarkedBlocks7] = markedBlocksQueued | 0x80;
    struct {
        uint8_t slot;
        uint32_t count;
        uint8_t reg;
    } const steps[] = {
        { 1, 2, markedBlocksQueued | 0x80 }, // not marked
        { 0, 1, markedBlocksQueued | 0x80 },
        { 2, 0, 0x80 },
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(int(s.slot));
        finishRequest(&b.hw(), &b.request(s.slot));
        EXPECT_EQ(b.hw().markedBlockCount, s.count);
        EXPECT_EQ(b.chip().reg[regMarkedBlocks7], s.reg);
    }
}

}
