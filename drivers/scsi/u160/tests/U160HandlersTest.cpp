// The exception handlers on the fake chip: what each does to the request the
// chip names, where it leaves the sequencer, and that it recovers the adapter
// when the bus or the request is not what it needs.
#include "drivers/scsi/u160/tests/U160ExceptionBench.h"

#include <gtest/gtest.h>

using namespace U160;
using namespace U160::Testing;
using namespace ChipLayer;

namespace {

// A recovery ended every request in the chip and told the module.
void expectRecovered(ExceptionBench& b)
{
    for (uint8_t i = 0; i < ExceptionBench::slotCount; ++i) {
        EXPECT_TRUE(b.finished(b.request(i))) << int(i);
        EXPECT_EQ(b.request(i).head.completionCode, CodeRecovery) << int(i);
        EXPECT_EQ(ExceptionBench::ioStatus(b.request(i)), StRecovery) << int(i);
    }
    EXPECT_EQ(b.records.events, (std::vector<uint32_t> { OsmEventHold, OsmEventAdapterRecovered, OsmEventRelease }));
    EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
}

TEST(U160Handlers, ASelectionTimeOutEndsTheRequestBeingSelected)
{
    for (uint8_t const wanted : { uint8_t(0), uint8_t(WantedAny) }) {
        SCOPED_TRACE(int(wanted));
        ExceptionBench b(Mode4);
        b.chip().reg[RegScsiEvent] = ScsiSelectionTimeout | ScsiBusFree;
        b.chip().reg[RegScsiSequence] = 0xFF;
        b.hw().targetSettings[5].wanted = wanted;
        Req& r = b.request(2);
        handleSelectionTimeout(&b.hw(), &r);
        EXPECT_TRUE(b.finished(r));
        EXPECT_FALSE(b.inSlot(2));
        EXPECT_EQ(b.finishedCount(), 1u);
        EXPECT_EQ(r.head.completionCode, CodeSelectionTimeout);
        EXPECT_EQ(ExceptionBench::ioStatus(r), StSelectionTimeout);
        EXPECT_EQ(b.calls("clearTargetRow", &r), 1u);
        EXPECT_EQ(b.chip().reg[RegScsiEvent] & (ScsiSelectionTimeout | ScsiBusFree), 0);
        EXPECT_EQ(b.chip().reg[RegScsiSequence], scsiSequenceStopSelecting);
        auto const renegotiate = std::vector<std::pair<uint8_t, TransferWord>> { { 5, transferNegotiate } };
        EXPECT_EQ(b.records.transfers, wanted ? renegotiate : decltype(renegotiate) {});
        EXPECT_TRUE(b.records.events.empty());
    }
    // Nobody behind the index register: the adapter is recovered.
    ExceptionBench b(Mode4);
    b.chip().reg[RegScsiEvent] = ScsiSelectionTimeout;
    handleSelectionTimeout(&b.hw(), nullptr);
    expectRecovered(b);
}

TEST(U160Handlers, TheStatusPhaseFinishesOrFetchesSense)
{
    struct {
        char const* name;
        uint8_t status;
        uint16_t flags;
        uint8_t state;
        uint32_t holds;
        bool finished;
        bool sense;
        bool givesBack;
        uint8_t code;
        uint32_t ioStatus;
    } const cases[] = {
        { "check with sense", ScsiCheckCondition, ReqSense, 0, 0, false, true, false, CodeNone, 0 },
        { "check without", ScsiCheckCondition, 0, 0, 0, true, false, false, CodeNone, StCheck },
        { "sense itself failed", ScsiCheckCondition, ReqSense, StateSenseFetch, 0, true, false, false, CodeSenseFailed,
          StSenseFailed },
        { "busy", ScsiBusy, 0, 0, 0, true, false, true, CodeNone, StBusyStatus },
        { "task set full", ScsiQueueFull, 0, 0, 0, true, false, true, CodeNone, StQueueFull },
        { "task set full, held", ScsiQueueFull, 0, 0, HoldPriority, true, false, false, CodeNone, StQueueFull },
        { "conflict, hold on error", ScsiConflict, ReqHoldOnError, 0, 0, true, false, true, CodeNone, StConflict },
    };
    for (uint8_t const modeIndex : { Mode0, Mode6 }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " in mode " << int(modeIndex));
            ExceptionBench b(modeIndex);
            b.chip().reg[b.mode.registerMap.handOver] = c.status;
            b.chip().reg[RegScsiEvent] = ScsiBusFree; // the target lets go after the status
            Req& r = b.request(1);
            r.head.flags = c.flags;
            r.state = c.state;
            r.senseCount = 9;
            b.hw().targetQueues[2].holdBits = c.holds;
            handleStatusPhase(&b.hw(), &r);
            EXPECT_EQ(b.finished(r), c.finished);
            EXPECT_EQ(b.inSlot(1), !c.finished);
            EXPECT_EQ(b.calls("startDirectRequest", &r), c.sense ? 1u : 0u);
            EXPECT_EQ(b.calls("abortTargetRequests", &r), c.givesBack ? 1u : 0u);
            EXPECT_EQ(r.head.completionCode, c.code);
            if (c.sense) {
                EXPECT_EQ(r.senseCount, 0);
            }
            if (c.finished) {
                EXPECT_EQ(ExceptionBench::ioStatus(r), c.ioStatus);
            }
            EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
            EXPECT_TRUE(b.records.events.empty());
        }
    }
}

TEST(U160Handlers, ACheckConditionAsksTheTargetToNegotiateAgain)
{
    struct {
        uint8_t wanted;
        uint16_t flags2;
        bool asked;
    } const cases[] = {
        { WantedSync, 0, true },
        { WantedWide, 0, true },
        { 0, 0, false },
        { WantedAny, Set2NegotiationSuspended, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.wanted) << " " << c.flags2);
        ExceptionBench b(Mode5);
        b.chip().reg[b.mode.registerMap.handOver] = ScsiCheckCondition;
        b.hw().targetSettings[5].wanted = c.wanted;
        b.hw().targetSettings[5].flags2 = c.flags2;
        handleStatusPhase(&b.hw(), &b.request(3));
        EXPECT_EQ(b.records.queuedTransfers.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(b.records.queuedTransfers[0], (std::pair<uint8_t, TransferWord>(5, transferNegotiate)));
        }
    }
}

TEST(U160Handlers, AnUnexpectedBusFreeEndsTheRequestOnTheBus)
{
    struct {
        uint8_t mode;
        uint8_t codeBefore;
        bool selecting;
        bool finished;
        uint8_t code;
    } const cases[] = {
        { Mode0, CodeNone, false, true, CodeBusFree },
        { Mode4, CodeError72, false, true, CodeError72 },
        { Mode6, CodeNone, false, true, CodeBusFree },
        // Variant 2 with the request still being selected: the selection reports it.
        { Mode6, CodeNone, true, false, CodeNone },
        { Mode4, CodeNone, true, true, CodeBusFree },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.codeBefore) << " " << c.selecting);
        ExceptionBench b(c.mode);
        ModeRegisters const& map = b.mode.registerMap;
        b.chip().reg[RegScsiEvent] = ScsiBusFree;
        b.chip().reg[map.activeSlot] = 0;
        b.chip().reg[map.selectingSlot] = c.selecting ? 0 : 1;
        b.chip().reg[RegScsiSequence] = c.selecting ? scsiSelecting : 0;
        b.chip().reg[RegScsiInterruptEnable] = 0xFF;
        Req& r = b.request(0);
        r.head.completionCode = c.codeBefore;
        handleUnexpectedBusFree(&b.hw(), &r);
        EXPECT_EQ(b.finished(r), c.finished);
        EXPECT_EQ(r.head.completionCode, c.code);
        if (c.finished) {
            EXPECT_EQ(ExceptionBench::ioStatus(r), c.code == CodeBusFree ? StBusFree : StError72);
        }
        EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
        EXPECT_EQ(b.chip().reg[RegScsiEvent] & ScsiBusFree, 0);
        EXPECT_EQ(b.chip().reg[RegScsiInterruptEnable] & scsiInterruptBusFree, 0);
    }
}

TEST(U160Handlers, AParityErrorChoosesTheMessageAndLeavesTheRequestToTheSequencer)
{
    struct {
        uint8_t mode;
        uint8_t phase;
        uint8_t step;
        uint16_t flags;
        uint8_t message;
    } const cases[] = {
        { Mode0, PhaseDataIn, 0, 0, MessageInitiatorError },
        { Mode0, PhaseMessageIn, 0, 0, MessageParityError },
        { Mode4, PhaseStatus, 1, ReqTagged, MessageInitiatorError }, // the step only counts on variant 2
        { Mode6, PhaseDataIn, ScsiStepAbortA, ReqTagged, MessageAbortTag },
        { Mode7, PhaseMessageIn, ScsiStepAbortB, ReqTagged | reqHeadOfQueue, MessageAbort },
        { Mode7, PhaseMessageIn, 2, ReqTagged, MessageParityError },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.phase) << " " << int(c.step));
        ExceptionBench b(c.mode);
        b.busIn(c.phase);
        b.chip().reg[RegScsiState] = c.step;
        b.chip().reg[RegScsiControl] = ScsiControlParity | ScsiControlDefaults;
        Req& r = b.request(2);
        r.head.flags = c.flags;
        handleParityError(&b.hw(), &r);
        EXPECT_EQ(r.pendingMessage, c.message);
        EXPECT_EQ(r.head.completionCode, CodeError72);
        EXPECT_FALSE(b.finished(r));
        EXPECT_TRUE(b.inSlot(2));
        EXPECT_EQ(b.chip().reg[RegScsiControl], ScsiControlDefaults);
        EXPECT_TRUE(b.records.events.empty());
    }
    // No request, or the bus gone while waiting for the target: recovered.
    for (bool const withRequest : { false, true }) {
        SCOPED_TRACE(withRequest);
        ExceptionBench b(Mode0);
        b.chip().reg[RegScsiEvent] = ScsiParityError;
        handleParityError(&b.hw(), withRequest ? &b.request(0) : nullptr);
        expectRecovered(b);
    }
}

TEST(U160Handlers, ARestorePointersMessageResumesAndAnyOtherAbortsTheExchange)
{
    // RESTORE POINTERS: acknowledged, the program resumes.
    for (uint8_t const modeIndex : { Mode0, Mode4 }) {
        ExceptionBench b(modeIndex);
        b.busIn(PhaseMessageIn);
        b.chip().reg[RegScsiDataPeek] = MessageRestorePointers;
        handleRestorePointers(&b.hw(), &b.request(0));
        EXPECT_EQ(b.chip().programAddress, b.mode.resumeAddress);
        EXPECT_EQ(b.chip().countReads(RegScsiData), 1u);
        EXPECT_FALSE(b.finished(b.request(0)));
    }
    // Another message: the rest is taken with ATN up, then ABORT or ABORT TAG
    // goes out and the request ends.
    struct {
        uint16_t flags;
        uint8_t message;
    } const aborts[] = { { 0, MessageAbort },
                         { ReqTagged, MessageAbortTag },
                         { ReqTagged | reqHeadOfQueue, MessageAbort } };
    for (auto const& c : aborts) {
        SCOPED_TRACE(c.flags);
        ExceptionBench b(Mode7);
        b.busIn(PhaseMessageIn);
        b.chip().reg[RegScsiDataPeek] = MessageExtended;
        uint32_t bytes = 0;
        b.chip().readHook = [&b, &bytes](uint8_t reg, uint8_t&) {
            if (reg == RegScsiData && ++bytes == 3)
                b.chip().reg[RegBusSignals] = PhaseMessageOut;
            return false;
        };
        std::vector<uint8_t> sent;
        b.chip().writeHook = [&b, &sent](uint8_t reg, uint8_t v) {
            if (reg == RegScsiData) {
                sent.push_back(v);
                b.chip().reg[RegScsiEvent] |= ScsiBusFree;
                return true;
            }
            return b.chipWrite(reg, v);
        };
        Req& r = b.request(1);
        r.head.flags = c.flags;
        handleRestorePointers(&b.hw(), &r);
        EXPECT_EQ(sent, std::vector<uint8_t> { c.message });
        EXPECT_TRUE(b.finished(r));
        EXPECT_EQ(ExceptionBench::ioStatus(r), StError72);
        EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
        EXPECT_TRUE(b.records.events.empty());
    }
}

TEST(U160Handlers, AMessageThatNeverEndsOrAWrongPhaseRecovers)
{
    struct {
        char const* name;
        uint8_t phase;
        bool endless;
    } const cases[] = {
        { "not in message-in", PhaseDataIn, false },
        { "target stays in message-in", PhaseMessageIn, true },
        { "target goes to status", PhaseMessageIn, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionBench b(Mode0);
        b.busIn(c.phase);
        b.chip().reg[RegScsiDataPeek] = MessageReject;
        if (!c.endless && c.phase == PhaseMessageIn)
            b.chip().readHook = [&b](uint8_t reg, uint8_t&) {
                if (reg == RegScsiData)
                    b.chip().reg[RegBusSignals] = PhaseStatus;
                return false;
            };
        handleRestorePointers(&b.hw(), &b.request(0));
        expectRecovered(b);
        if (c.endless) {
            EXPECT_LE(b.chip().countReads(RegScsiData), 2u + 255u);
        }
    }
}

TEST(U160Handlers, TheDataResidualIsRecordedByWhereTheTargetWent)
{
    struct {
        char const* name;
        uint8_t signals;
        uint8_t dataStatus;
        uint8_t scsiStatus;
        uint16_t flags;
        uint32_t residual;
        uint8_t code;
        uint8_t senseCount;
    } const cases[] = {
        { "short read", PhaseStatus, transferEndedInStatus, ScsiGood, 0, 512, ChipLayer::CodeResidual, 0 },
        { "short sense", PhaseStatus, transferEndedInStatus, ScsiCheckCondition, 0, 0, CodeNone, 14 },
        { "cleared", PhaseStatus, transferEndedInStatus, ScsiGood, ReqCleared, 0, CodeNone, 0 },
        { "went to message-in", PhaseMessageIn, 0, ScsiGood, 0, 0, ChipLayer::CodeResidual, 0 },
        { "status without the data flag", PhaseStatus, 0, ScsiGood, 0, 0, ChipLayer::CodeResidual, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionBench b(Mode4);
        b.records.residual = c.code == ChipLayer::CodeResidual && c.residual ? c.residual : 14;
        b.chip().reg[RegBusSignals] = c.signals;
        b.chip().reg[regTransferEnd] = c.dataStatus;
        Req& r = b.request(0);
        r.head.scsiStatus = c.scsiStatus;
        r.head.flags = c.flags;
        r.dataResidual = 77;
        handleDataResidual(&b.hw(), &r);
        EXPECT_EQ(r.head.completionCode, c.code);
        if (c.code == ChipLayer::CodeResidual) {
            EXPECT_EQ(r.dataResidual, c.residual);
        }
        EXPECT_EQ(r.senseCount, c.senseCount);
        EXPECT_FALSE(b.finished(r)); // the sequencer completes it
    }
}

TEST(U160Handlers, AnOverrunIsDrainedUntilTheTargetLeavesTheDataPhase)
{
    for (uint8_t const phase : { PhaseDataIn, PhaseDataOut }) {
        SCOPED_TRACE(int(phase));
        ExceptionBench b(Mode4);
        b.chip().reg[RegBusSignals] = uint8_t(phase | SignalAck);
        b.chip().reg[RegScsiControl] = ScsiControlDefaults;
        b.chip().reg[RegTransferReset] = phase == PhaseDataIn ? TransferOutbound : 0;
        uint32_t polls = 0;
        b.chip().readHook = [&b, &polls](uint8_t reg, uint8_t&) {
            if (reg == RegScsiEvent && ++polls == 5)
                b.chip().reg[RegScsiEvent] |= ScsiPhaseMismatch;
            return false;
        };
        Req& r = b.request(0);
        handleDataResidual(&b.hw(), &r);
        EXPECT_EQ(r.head.completionCode, ChipLayer::CodeResidual);
        EXPECT_EQ(r.dataResidual, 0u);
        EXPECT_EQ(b.chip().reg[RegScsiControl], ScsiControlDefaults); // the drain is off again
        EXPECT_EQ(b.chip().reg[RegTransferReset] & TransferOutbound, phase == PhaseDataOut ? TransferOutbound : 0);
        EXPECT_EQ(b.chip().reg[RegBusSignals], phase);
    }
    // A target that never leaves the data phase: recovered after the bound.
    ExceptionBench b(Mode4);
    b.chip().reg[RegBusSignals] = PhaseDataIn;
    handleDataResidual(&b.hw(), &b.request(0));
    expectRecovered(b);
}

TEST(U160Handlers, AMessageOutForNoValidRequestGoesByTheAbortState)
{
    struct {
        char const* name;
        uint8_t phase;
        bool withRequest;
        uint8_t state;
        bool recovers;
        uint8_t stateAfter;
    } const cases[] = {
        { "abort armed", PhaseMessageOut, true, StateAbortArmed, false, StateWithdrawn },
        { "target reset first", PhaseMessageOut, true, StateResetFirst, false, StateResetFirst },
        { "taken back", PhaseMessageOut, true, StateTakenBack, false, StateTakenBack },
        { "other state", PhaseMessageOut, true, 3, true, 3 },
        { "no request", PhaseMessageOut, false, 0, true, 0 },
        { "not message-out", PhaseDataIn, true, StateAbortArmed, true, StateAbortArmed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionBench b(Mode0);
        b.busIn(c.phase);
        b.chip().reg[RegInterruptStatus] = CodeNoRequest | InterruptSequencer;
        Req& r = b.request(0);
        r.state = c.state;
        handleNoRequest(&b.hw(), c.withRequest ? &r : nullptr);
        if (c.recovers) {
            expectRecovered(b);
            continue;
        }
        EXPECT_EQ(r.state, c.stateAfter);
        EXPECT_EQ(b.calls("removeRequest", &r), c.state == StateAbortArmed ? 1u : 0u);
        // A target reset cancels the target's other requests, not itself nor others.
        EXPECT_EQ(b.calls("cancelRequest", &b.request(1)), c.state == StateResetFirst ? 1u : 0u);
        EXPECT_EQ(b.calls("cancelRequest", &r), 0u);
        EXPECT_EQ(b.calls("cancelRequest", &b.request(2)) + b.calls("cancelRequest", &b.request(3)), 0u);
        EXPECT_EQ(b.chip().programAddress, ExceptionBench::programAddressUntouched);
    }
}

TEST(U160Handlers, ASequencerBreakCarriesOutPendingTargetResetsAndDeferredAborts)
{
    struct {
        char const* name;
        uint16_t chipFlags;
        uint8_t who; // 0 none, 1 a target's request, 2 an adapter request
        uint8_t targetBit;
        std::vector<uint8_t> off, on;
        bool runsPending;
        bool recovers;
    } const cases[] = {
        { "not armed", 0, 1, 0, { breakFirst }, {}, false, false },
        { "armed and pending",
          ChSeqEventArmed | ChSeqEventPending,
          true,
          0,
          { breakFirst },
          { breakSecond },
          true,
          false },
        { "armed, target seen", ChSeqEventArmed, 1, scsiStateTargetBit, { breakSecond }, {}, false, false },
        { "armed, target not seen", ChSeqEventArmed, 1, 0, { breakSecond }, {}, false, false },
        { "armed, adapter request", ChSeqEventArmed, 2, scsiStateTargetBit, { breakSecond }, {}, false, false },
        { "armed, no request", ChSeqEventArmed, 0, 0, { breakSecond }, {}, false, true },
        { "pending without the event", ChSeqEventPending, 1, 0, { breakFirst }, {}, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionBench b(Mode4);
        b.hw().chipFlags = c.chipFlags;
        b.chip().reg[RegScsiState] = c.targetBit;
        b.hw().targetSettings[2].flags = SetSeqEventTarget;
        b.request(1).state = StateAbortDeferred;
        b.request(2).state = StateResetWaiting;
        Req adapterRequest = {};
        adapterRequest.head.kind = KindNoOp;
        adapterRequest.head.owner = &b.hw();
        handleSeqBreak(&b.hw(), c.who == 0 ? nullptr : c.who == 1 ? &b.request(0) : &adapterRequest);
        EXPECT_EQ(b.records.breaksOff, c.off);
        EXPECT_EQ(b.records.breaksOn, c.on);
        if (c.recovers) {
            expectRecovered(b);
            continue;
        }
        EXPECT_FALSE(b.hw().chipFlags & ChSeqEventPending);
        EXPECT_EQ(b.calls("withdrawRequest", &b.request(1)), c.runsPending ? 1u : 0u);
        EXPECT_EQ(b.calls("resumeRequest", &b.request(2)), c.runsPending ? 1u : 0u);
        EXPECT_EQ(b.request(2).state, c.runsPending ? StateResetFirst : StateResetWaiting);
        if (c.who == 1 && c.chipFlags == ChSeqEventArmed) {
            EXPECT_EQ(bool(b.hw().targetSettings[2].flags & SetSeqEventTarget), c.targetBit != 0);
        }
    }
}

TEST(U160Handlers, AFinalMessageWaitsForTheBusToGoFree)
{
    for (bool const goesFree : { true, false }) {
        SCOPED_TRACE(goesFree);
        ExceptionBench b(Mode3);
        b.busIn(PhaseMessageOut);
        std::vector<uint8_t> sent;
        b.chip().writeHook = [&b, &sent, goesFree](uint8_t reg, uint8_t v) {
            if (reg == RegScsiData) {
                sent.push_back(v);
                if (goesFree) {
                    b.chip().reg[RegScsiEvent] |= ScsiBusFree;
                    b.chip().reg[RegInterruptStatus] |= InterruptScsi;
                }
                return true;
            }
            return b.chipWrite(reg, v);
        };
        sendMessageAndWaitBusFree(&b.hw(), &b.request(0), MessageAbort);
        EXPECT_EQ(sent, std::vector<uint8_t> { MessageAbort });
        if (!goesFree) {
            expectRecovered(b);
            continue;
        }
        EXPECT_EQ(b.chip().programAddress, b.mode.idleAddress);
        EXPECT_EQ(b.chip().reg[RegInterruptStatus] & InterruptScsi, 0);
        EXPECT_TRUE(b.records.events.empty());
    }
}

}
