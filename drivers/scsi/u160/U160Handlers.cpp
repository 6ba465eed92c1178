// The exception handlers of the interrupt loop: the SCSI interrupts, the
// sequencer codes the host finishes by hand, and the sequencer break.
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Abort.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

using namespace ChipLayer;

namespace {

// Message-in bytes a message may bring before the target goes to message-out;
// more means the target never lets go.
constexpr uint32_t messageInBytesMax = 2 + 255;

ModeTable const* modeOf(Hw* hw)
{
    return hw->modeTable;
}

bool modeHasDataPath(Hw* hw)
{
    return hw->modeIndex >= Mode4;
}

bool busEventSeen(Hw* hw)
{
    return hw->read(RegScsiEvent) & (ScsiPhaseMismatch | ScsiBusGone);
}

// Modes 4-7: stops the data path; false when it does not stop.
bool stopDataPath(Hw* hw)
{
    hw->write(RegTransferReset, 0);
    return pollFor(hw, pollMax, [hw] { return !(hw->read(RegTransferReset) & TransferBusy); });
}

void restartAtIdle(Hw* hw)
{
    restartSequencerAt(hw, hw->modeTable->idleAddress);
}

void recover(Hw* hw)
{
    recoverBusPhase(hw, RecoverHandler);
}

// An error on a request that asked for it gives its target's queued requests
// back, unless the target's queue is held for that already.
void giveBackTargetRequests(Hw* hw, Req* r, bool error)
{
    TargetUnit* unit = targetOf(r);
    if (!unit || !unit->queue || !modeOf(hw)->abortTargetRequests)
        return;
    if ((error || (r->head.flags & ReqHoldOnError)) && !(unit->queue->holdBits & HoldPriority))
        modeOf(hw)->abortTargetRequests(hw, r);
}

bool wantsNegotiation(TargetUnit const* unit)
{
    return unit && unit->settings && (unit->settings->wanted & WantedAny);
}

void clearTargetRow(Hw* hw, Req* r)
{
    if (modeOf(hw)->clearTargetRow)
        modeOf(hw)->clearTargetRow(hw, r);
}

void toggleParityCheck(Hw* hw)
{
    uint8_t const control = hw->read(RegScsiControl);
    hw->write(RegScsiControl, uint8_t(control & ~ScsiControlParity));
    hw->write(RegScsiControl, uint8_t(control | ScsiControlParity));
}

}

void handleSelectionTimeout(Hw* hw, Req* r)
{
    TargetUnit* unit = r ? targetOf(r) : nullptr;
    if (r) {
        giveBackTargetRequests(hw, r, false);
        if (wantsNegotiation(unit) && modeOf(hw)->setTargetTransfer)
            modeOf(hw)->setTargetTransfer(hw, unit->target, transferNegotiate);
    }
    hw->write(RegScsiSequence, uint8_t(hw->read(RegScsiSequence) & scsiSequenceStopSelecting));
    hw->write(RegScsiEvent, ClearSelectionTimeout);
    hw->write(RegScsiEvent2, ScsiEvent2SelectionDone);
    if (!r) {
        recover(hw);
        return;
    }
    clearTargetRow(hw, r);
    r->head.completionCode = CodeSelectionTimeout;
    completeWithError(r);
}

void handleUnexpectedBusFree(Hw* hw, Req* r)
{
    hw->write(RegTransferReset, 0);
    pollFor(hw, pollMax, [hw] { return !(hw->read(RegTransferReset) & TransferBusy); });
    hw->write(RegTransferReset, TransferRestart);
    hw->write(RegScsiTransferControl, uint8_t(hw->read(RegScsiTransferControl) | TransferControlBusFree));
    hw->write(RegScsiInterruptEnable, uint8_t(hw->read(RegScsiInterruptEnable) & ~scsiInterruptBusFree));
    if (hw->variantTable->clearLiveTransferAlt)
        hw->variantTable->clearLiveTransferAlt(hw);
    hw->write(RegScsiEvent, ScsiBusFree);
    restartAtIdle(hw);
    if (!r)
        return;
    ModeRegisters const& map = modeOf(hw)->registerMap;
    if (hw->variantIndex == Variant2 && hw->read(map.selectingSlot) == hw->read(map.activeSlot)
        && (hw->read(RegScsiSequence) & scsiSelecting))
        return; // still being selected: the selection's own end reports it
    giveBackTargetRequests(hw, r, false);
    clearTargetRow(hw, r);
    if (r->head.completionCode != CodeError72)
        r->head.completionCode = CodeBusFree;
    completeWithError(r);
    if (modeOf(hw)->beforeTransferChange)
        modeOf(hw)->beforeTransferChange(hw);
}

void handleParityError(Hw* hw, Req* r)
{
    if (!r) {
        toggleParityCheck(hw);
        hw->write(RegScsiEvent, ClearAtnParity);
        hw->write(RegInterruptAck, InterruptScsi);
        recover(hw);
        return;
    }
    giveBackTargetRequests(hw, r, false);
    uint8_t const phase = hw->read(RegBusSignals) & PhaseMask;
    r->pendingMessage = phase == PhaseMessageIn ? MessageParityError : MessageInitiatorError;
    if (hw->modeIndex == Mode4 || hw->modeIndex == Mode5)
        r->parityPhase = hw->read(RegScsiEvent) & ScsiPhaseMismatch;
    if (hw->variantIndex == Variant2) {
        uint8_t const step = hw->read(RegScsiState) & scsiStateStepMask;
        if (step == ScsiStepAbortA || step == ScsiStepAbortB)
            r->pendingMessage = abortMessageOf(r);
    }
    if (waitForRequest(hw) == InterruptGone) {
        recover(hw);
        return;
    }
    TargetUnit* unit = targetOf(r);
    if (wantsNegotiation(unit) && modeOf(hw)->setTargetTransferQueued)
        modeOf(hw)->setTargetTransferQueued(hw, unit->target, transferNegotiate);
    hw->write(RegScsiControl, uint8_t(hw->read(RegScsiControl) & ~ScsiControlParity));
    r->head.completionCode = CodeError72;
}

void handleRestorePointers(Hw* hw, Req* r)
{
    if (!r || (hw->read(RegBusSignals) & PhaseMask) != PhaseMessageIn) {
        recover(hw);
        return;
    }
    uint8_t const message = hw->read(RegScsiDataPeek);
    if (message == MessageRestorePointers) {
        hw->write(RegBusSignals, PhaseMessageIn);
        if (modeHasDataPath(hw)) {
            if (!stopDataPath(hw)) {
                recover(hw);
                return;
            }
            hw->write(RegScsiTransferControl, uint8_t(hw->read(RegScsiTransferControl) | transferControlAfterReset));
        }
        (void)hw->read(RegScsiData);
        restartSequencerAt(hw, modeOf(hw)->resumeAddress);
        return;
    }
    // Any other message: take the rest of it, then abort the exchange.
    hw->write(RegBusSignals, signalsPhaseAtn);
    uint8_t phase = PhaseMessageIn;
    for (uint32_t n = 0; n < messageInBytesMax && phase == PhaseMessageIn; ++n) {
        (void)hw->read(RegScsiData);
        phase = waitForRequest(hw);
    }
    if (phase != PhaseMessageOut) {
        recover(hw);
        return;
    }
    hw->write(RegBusSignals, PhaseMessageOut);
    hw->write(RegScsiEvent, ScsiClearAtn);
    hw->write(RegScsiInterruptEnable, uint8_t(hw->read(RegScsiInterruptEnable) & ~scsiInterruptBusFree));
    hw->write(RegScsiData, abortMessageOf(r));
    bool const ended = pollFor(hw, abortPollMax, [hw] {
        return (hw->read(RegScsiEvent) & ScsiBusGone)
            && (!modeHasDataPath(hw) || !(hw->read(RegScsiEvent2) & ScsiEvent2Busy));
    });
    if (!ended) {
        recover(hw);
        return;
    }
    r->head.completionCode = CodeError72;
    completeWithError(r);
    restartAtIdle(hw);
}

void handleDataResidual(Hw* hw, Req* r)
{
    if (!r) {
        recover(hw);
        return;
    }
    giveBackTargetRequests(hw, r, false);
    uint8_t const signals = hw->read(RegBusSignals);
    if ((signals & PhaseMask) == PhaseStatus && (hw->read(regTransferEnd) & transferEndedInStatus)) {
        if (r->head.flags & ReqCleared)
            return;
        uint32_t const left = modeOf(hw)->computeResidual ? modeOf(hw)->computeResidual(hw, r) : 0;
        if (r->head.scsiStatus != ScsiCheckCondition) {
            r->dataResidual = left;
            r->head.completionCode = ChipLayer::CodeResidual;
        } else {
            r->senseCount = uint8_t(left);
        }
        return;
    }
    if (signals & PhaseCommand) { // command, status or message: the target wants no more data
        r->dataResidual = 0;
        r->head.completionCode = ChipLayer::CodeResidual;
        return;
    }
    // A data phase: the target wants more than the request has; drain it.
    hw->write(RegBusSignals, uint8_t(signals & PhaseMask));
    uint8_t const transfer = hw->read(RegTransferReset);
    hw->write(RegTransferReset,
              signals & PhaseInbound ? uint8_t(transfer & ~TransferOutbound) : uint8_t(transfer | TransferOutbound));
    uint8_t const control = hw->read(RegScsiControl);
    hw->write(RegScsiControl, uint8_t(control | scsiControlDrain));
    if (!pollFor(hw, pollMax, [hw] { return busEventSeen(hw); })) {
        recover(hw);
        return;
    }
    r->dataResidual = 0;
    hw->write(RegScsiControl, control);
    r->head.completionCode = ChipLayer::CodeResidual;
}

void handleStatusPhase(Hw* hw, Req* r)
{
    if (!r) {
        recover(hw);
        return;
    }
    ModeTable const* m = modeOf(hw);
    if (r->state == StateSenseFetch) {
        r->head.completionCode = CodeSenseFailed;
        r->head.scsiStatus = ScsiGood;
    } else {
        r->head.scsiStatus = hw->read(m->registerMap.handOver);
    }
    uint8_t const status = r->head.scsiStatus;
    giveBackTargetRequests(hw, r, status == ScsiBusy || status == ScsiQueueFull);
    if (status == ScsiCheckCondition && (r->head.flags & ReqSense) && m->startDirectRequest) {
        r->messageState = 0;
        r->senseCount = 0;
        m->startDirectRequest(hw, r);
    } else {
        clearTargetRow(hw, r);
        completeWithError(r);
    }
    TargetUnit* unit = targetOf(r);
    if (status == ScsiCheckCondition && wantsNegotiation(unit) && !(unit->settings->flags2 & Set2NegotiationSuspended)
        && m->setTargetTransferQueued)
        m->setTargetTransferQueued(hw, unit->target, transferNegotiate);
    if (modeHasDataPath(hw) && !stopDataPath(hw)) {
        recover(hw);
        return;
    }
    hw->write(RegScsiTransferControl,
              uint8_t((hw->read(RegScsiTransferControl) & ~TransferControlNoStatusRun) | TransferControlStatusDone));
    hw->write(RegScsiInterruptEnable, uint8_t(hw->read(RegScsiInterruptEnable) & ~scsiInterruptBusFree));
    if (m->beforeTransferChange)
        m->beforeTransferChange(hw);
    if (modeHasDataPath(hw))
        hw->write(RegScsiEvent2, ScsiEvent2Busy);
    (void)hw->read(RegScsiData);
    if (modeHasDataPath(hw))
        pollFor(hw, pollMax, [hw] { return (hw->read(RegScsiEvent) & ScsiBusGone) != 0; });
    if (hw->variantTable->clearLiveTransferAlt)
        hw->variantTable->clearLiveTransferAlt(hw);
    restartAtIdle(hw);
}

void handleNoRequest(Hw* hw, Req* r)
{
    if ((readInterruptStatus(hw) & InterruptCodeMask) == CodeNoRequestSeen) {
        hw->write(RegBusSignals, signalsPhaseAtn);
        (void)hw->read(RegScsiData);
    }
    if (waitForRequest(hw) != PhaseMessageOut || !r) {
        recover(hw);
        return;
    }
    switch (r->state) {
    case StateAbortArmed:
        if (modeOf(hw)->removeRequest)
            modeOf(hw)->removeRequest(hw, r);
        r->state = StateWithdrawn;
        break;
    case StateResetFirst:
        abortTargetSiblings(hw, r);
        break;
    case StateTakenBack:
        break;
    default:
        recover(hw);
        break;
    }
}

void handleSeqBreak(Hw* hw, Req* r)
{
    ModeTable const* m = modeOf(hw);
    auto disable = [hw, m](uint8_t which) {
        if (m->disableSeqBreak)
            m->disableSeqBreak(hw, which);
    };
    bool const armed = hw->chipFlags & ChSeqEventArmed;
    bool const pending = hw->chipFlags & ChSeqEventPending;
    if (!armed) {
        disable(breakFirst);
    } else if (pending) {
        disable(breakFirst);
        if (m->enableSeqBreak)
            m->enableSeqBreak(hw, breakSecond);
    } else {
        if (!r) {
            disable(breakSecond);
            recover(hw);
            return;
        }
        TargetUnit* unit = targetOf(r);
        if (unit && unit->settings) {
            bool const seen = hw->read(RegScsiState) & scsiStateTargetBit;
            unit->settings->flags = uint16_t(seen ? unit->settings->flags | SetSeqEventTarget
                                                  : unit->settings->flags & ~SetSeqEventTarget);
        }
        disable(breakSecond);
    }
    if (!pending)
        return;
    hw->chipFlags &= uint16_t(~ChSeqEventPending);
    for (uint32_t i = 0; i < hw->requestSlotCount; ++i) {
        Req* other = requestIn(hw, uint8_t(i));
        if (!other || hardwareOf(other) != hw)
            continue;
        if (other->state == StateAbortDeferred && m->withdrawRequest) {
            m->withdrawRequest(hw, other);
        } else if (other->state == StateResetWaiting) {
            if (m->resumeRequest)
                m->resumeRequest(hw, other);
            other->state = StateResetFirst;
        }
    }
}

void sendMessageAndWaitBusFree(Hw* hw, Req*, uint8_t message)
{
    if (waitForRequest(hw) != PhaseMessageOut) {
        recover(hw);
        return;
    }
    hw->write(RegBusSignals, PhaseMessageOut);
    hw->write(RegScsiEvent, ScsiClearAtn);
    hw->write(RegScsiData, message);
    pollFor(hw, pollMax, [hw] { return (hw->read(RegScsiEvent) & ScsiBusGone) != 0; });
    if ((readInterruptStatus(hw) & InterruptScsi) && (hw->read(RegScsiEvent) & ScsiBusFree)) {
        hw->write(RegScsiEvent, ScsiBusFree);
        restartAtIdle(hw);
        hw->write(RegInterruptAck, InterruptScsi);
        return;
    }
    recover(hw);
}

}
