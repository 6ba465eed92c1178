#include "drivers/scsi/78xx/Chip78xxInterrupts.h"
#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/chiplayer/RepeatedEntries.h"

namespace Chip78xx {

using namespace ChipLayer;

namespace {

// Bound of the dispatch loop over one interrupt's causes.
constexpr uint32_t dispatchPassesMax = 0x10000;

void holdAdapter(Hw* hw)
{
    for (TargetQueue& q : hw->targetQueues)
        q.hold(HoldAdapter);
    raiseEvent(hw, EventTypeHold);
}

void releaseAdapter(Hw* hw)
{
    for (TargetQueue& q : hw->targetQueues)
        if (q.release(HoldAdapter))
            Queues::restartTarget(hw, &q, 0);
}

void failWaiting(Hw* hw, uint8_t code)
{
    Queues::flushAdapterWaitList(hw, code);
    Queues::flushTargetWaitLists(hw, code);
}

void finishWithCode(Hw* hw, Req* r, uint8_t code)
{
    if (hw->modeTable->errorHook)
        hw->modeTable->errorHook(hw, r);
    hw->modeTable->releaseTarget(hw, r);
    r->head.completionCode = code;
    Queues::finishRequest(hw, r);
}

void sendByte(Hw* hw, uint8_t message)
{
    hw->write(RegScsiData, message);
}

void takeCompletions(Hw* hw)
{
    bool lookedAgain = false;
    RepeatedEntries seen(hw->modeTable->countFinished(hw));
    for (uint32_t n = 0; n < dispatchPassesMax; ++n) {
        uint8_t const slot = hw->modeTable->nextFinished(hw);
        if (slot == noSlotByte) {
            if (hw->pendingCompletions == 0 || lookedAgain)
                break;
            hw->write(RegInterruptAck, InterruptCompletions);
            hw->pendingCompletions = 0;
            lookedAgain = true;
            continue;
        }
        // A repeated entry must not end the request that took the slot since.
        if (Req* r = seen.repeated(slot) ? nullptr : requestIn(hw, slot); r && r->state != RqAbortMessage) {
            seen.ended(slot);
            Queues::finishRequest(hw, r);
        }
        if (hw->pendingCompletions)
            --hw->pendingCompletions;
    }
}

void busResetSeen(Hw* hw)
{
    for (PollLimit limit(pollMax); (hw->read(RegScsiInterrupt) & ScsiBusReset) && limit.another();)
        hw->write(RegScsiInterrupt, ScsiBusReset);
    holdAdapter(hw);
    setUpRegisters(hw);
    endRequestsInChip(hw, CodeResetSeen);
    hw->modeTable->resetFifos(hw);
    if (uint8_t const signals = hw->read(RegBusSignals)) {
        // A unit the sequencer does not end (a silent chip) ends the watch.
        bool stuck = true;
        for (uint32_t n = 0; n < busStuckUnits && stuck && timedWait(hw, 1); ++n)
            stuck = hw->read(RegBusSignals) == signals;
        if (stuck)
            driveBusReset(hw);
    }
    hw->adapterFlags = uint16_t((hw->adapterFlags | AdResetBus) & ~AdScanPrepared);
    bool answered = true;
    for (uint32_t n = 0; n < resetSettleUnits && answered; ++n) {
        if (readStatus(hw) & InterruptCauses) {
            setUpRegisters(hw);
            hw->write(RegInterruptAck, AckRecovery);
        }
        answered = timedWait(hw, 1);
    }
    restartAt(hw, hw->modeTable->idleAddress);
    unpause(hw);
    hw->flush();
    failWaiting(hw, CodeResetSeen);
    raiseEvent(hw, EventTypeBusReset);
    releaseAdapter(hw);
}

void abortOrResetPhase(Hw* hw, Req* r, uint8_t code)
{
    if (code == CodeResetPhase) {
        hw->write(RegBusSignals, RaiseAtn);
        (void)hw->read(RegScsiData);
    }
    if ((hw->read(RegBusSignals) & PhaseMask) != PhaseMessageOut || !r) {
        recover(hw);
        return;
    }
    if (r->state == RqAbortMessage) {
        if (hw->modeIndex == Mode0) {
            r->head.completionClass = ClassNone;
            Queues::finishRequest(hw, r);
        }
        r->state = RqAbortDelivered;
    } else if (r->state == RqResetSent) {
        uint8_t const target = targetOf(r)->target;
        for (uint32_t s = 0; s < hw->requestSlotCount; ++s) {
            Req* other = requestIn(hw, uint8_t(s));
            if (other && other != r && targetOf(other) && targetOf(other)->target == target)
                hw->modeTable->terminate(hw, other, CodeDeviceReset);
        }
        Queues::finishRequest(hw, r);
    } else {
        recover(hw);
    }
}

void residualCode(Hw* hw, Req* r)
{
    uint8_t const signals = hw->read(RegBusSignals);
    if ((signals & PhaseMask) == PhaseStatus) {
        if (!(r->head.flags & ReqCleared)) {
            uint32_t const left = hw->modeTable->residual(hw, r);
            if (r->head.scsiStatus == ScsiCheckCondition)
                r->senseReceived = uint8_t(left < r->senseLength ? r->senseLength - left : 0);
            else
                r->residual = left;
        }
    } else if (!(signals & SignalCd)) {
        hw->write(RegBusSignals, uint8_t(signals & PhaseMask));
        uint8_t const control = hw->read(RegScsiControl);
        hw->write(RegScsiControl, uint8_t(control | 0x80));
        for (PollLimit limit(drainPollMax); limit.another();)
            if (hw->read(RegScsiInterrupt) & (ScsiDataDone | ScsiBusReset | ScsiBusFree))
                break;
        r->residual = 0;
        hw->write(RegScsiControl, control);
    }
    r->head.completionCode = ChipLayer::CodeResidual; // not the sequencer code of the same name
}

void statusDone(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    uint8_t const target = targetOf(r)->target;
    if (r->state == RqSense) {
        finishWithCode(hw, r, CodeSenseFailed);
    } else {
        r->head.scsiStatus = hw->read(m->statusRegister);
        if (r->head.scsiStatus == ScsiCheckCondition && (r->head.flags & ReqSense)) {
            r->senseReceived = r->senseLength;
            m->startSense(hw, r);
        } else {
            m->releaseTarget(hw, r);
            Queues::finishRequest(hw, r);
        }
        if (r->head.scsiStatus == ScsiCheckCondition && (hw->targetSettings[target].wanted & SettingWanted))
            m->setSettingAll(hw, target, SettingNegotiate);
    }
    hw->write(RegScsiTransferControl, uint8_t((hw->read(RegScsiTransferControl) & ~0x20) | 0x02));
    hw->write(RegScsiTimer, uint8_t(hw->read(RegScsiTimer) & ~0x08));
    (void)hw->read(RegScsiData);
    hw->write(RegTransferSetting, 0);
    restartAt(hw, m->idleAddress);
}

void messageOutCode(Hw* hw, Req* r)
{
    hw->write(RegBusSignals, PhaseMessageOut);
    if (hw->read(RegBusSignals) & SignalAtn) {
        if (r && (r->messageState == MsgWideReply || r->messageState == MsgSyncReply)) {
            sendMessage(hw, r, r->messageState == MsgWideReply ? 4 : 5);
            r->messageState = MsgNone;
        } else {
            uint8_t const control = hw->read(RegScsiControl);
            hw->write(RegScsiControl, uint8_t(control & ~0x20));
            hw->write(RegScsiControl, uint8_t(control | 0x20));
            hw->write(RegScsiInterrupt, ScsiDropAtn | ScsiError72);
            hw->write(RegInterruptAck, InterruptScsi);
            sendByte(hw, MessageInitiatorError);
        }
    } else {
        sendByte(hw, MessageNoOperation);
    }
    for (PollLimit limit(pollMax); (hw->read(RegBusSignals) & SignalReq) && limit.another();) {}
}

void messageInCode(Hw* hw)
{
    if ((hw->read(RegBusSignals) & PhaseMask) != PhaseMessageIn) {
        recover(hw);
        return;
    }
    if (hw->read(RegScsiDataPeek) == MessageRestorePointers) {
        hw->write(RegBusSignals, PhaseMessageIn);
        (void)hw->read(RegScsiData);
        restartAt(hw, hw->modeTable->resumeAddress);
        return;
    }
    rejectMessage(hw);
}

void sequencerCode(Hw* hw, Req* r, uint8_t code, uint8_t status)
{
    switch (code) {
    case CodeNegotiate:
        negotiationDue(hw, r);
        break;
    case CodeMessageIn:
        messageInCode(hw);
        break;
    case CodeMessageOut:
        messageOutCode(hw, r);
        break;
    case CodeResidual:
        residualCode(hw, r);
        break;
    case CodeSpecialMessage:
        handleSpecialMessage(hw, r);
        break;
    case CodeStatusDone:
        statusDone(hw, r);
        break;
    case CodeUnrecoverable:
        if ((status & InterruptScsi) && (hw->read(RegScsiInterrupt) & ScsiBusFree))
            restartAt(hw, hw->modeTable->idleAddress);
        else
            recover(hw);
        break;
    case CodeExtendedMessage:
        extendedMessageIn(hw, r);
        break;
    case CodeAbortPhase:
    case CodeResetPhase:
        abortOrResetPhase(hw, r, code);
        break;
    default:
        break;
    }
}

void scsiInterrupt(Hw* hw, Req* r, uint8_t scsi)
{
    if (scsi & ScsiSelectionTimeout) {
        hw->write(RegScsiSequence, uint8_t(hw->read(RegScsiSequence) & ~0x48));
        hw->write(RegScsiInterrupt, ScsiSelectionTimeout | ScsiBusFree);
        if (r)
            finishWithCode(hw, r, CodeSelectionTimeout);
    } else if (scsi & ScsiBusFree) {
        hw->write(RegSequencerState, 1);
        hw->write(RegScsiTransferControl, uint8_t(hw->read(RegScsiTransferControl) | 0x1A));
        hw->write(RegScsiTimer, uint8_t(hw->read(RegScsiTimer) & ~0x08));
        hw->write(RegTransferSetting, 0);
        hw->write(RegScsiInterrupt, ScsiBusFree);
        restartAt(hw, hw->modeTable->idleAddress);
        if (r)
            finishWithCode(hw, r, CodeBusFree);
    } else if (scsi & ScsiError72) {
        waitPhase(hw);
        hw->write(RegScsiControl, uint8_t(hw->read(RegScsiControl) & ~0x20));
        if (r)
            r->head.completionCode = CodeError72;
    }
}

void attention(Hw* hw)
{
    for (uint32_t s = 0; s < hw->requestSlotCount; ++s) {
        Req* r = requestIn(hw, uint8_t(s));
        if (!r)
            continue;
        if (r->state == RqAbortAsked) {
            hw->modeTable->abortMessage(hw, r);
        } else if (r->state == RqResetAsked) {
            hw->modeTable->postFirst(hw, r);
            r->state = RqResetSent;
        }
    }
    hw->write(RegAttentionControl, attentionStart);
}

}

void raiseEvent(Hw* hw, uint32_t type)
{
    uint32_t event = OsmEventNone;
    if (type == EventTypeBusReset)
        event = OsmEventBusReset;
    else if (type == EventTypeRecovered)
        event = OsmEventAdapterRecovered;
    else if (type == EventTypeRescan)
        event = OsmEventBusRescan;
    raiseAdapterEvent(adapterOf(hw), type, event);
}

void recover(Hw* hw)
{
    holdAdapter(hw);
    driveBusReset(hw);
    timedWait(hw, resetSettleUnits);
    setUpRegisters(hw);
    endRequestsInChip(hw, CodeRecovery);
    hw->modeTable->resetFifos(hw);
    restartAt(hw, hw->modeTable->idleAddress);
    hw->write(RegInterruptAck, AckRecovery);
    unpause(hw);
    hw->flush();
    failWaiting(hw, CodeRecovery);
    raiseEvent(hw, EventTypeRecovered);
    releaseAdapter(hw);
}

void rejectMessage(Hw* hw)
{
    hw->write(RegBusSignals, RaiseAtn);
    uint8_t phase = PhaseMessageIn;
    for (PollLimit limit(pollMax); phase == PhaseMessageIn && limit.another();) {
        (void)hw->read(RegScsiData);
        phase = waitPhase(hw);
    }
    if (phase != PhaseMessageOut) {
        recover(hw);
        return;
    }
    hw->write(RegBusSignals, PhaseMessageOut);
    hw->write(RegScsiInterrupt, ScsiDropAtn);
    sendByte(hw, MessageReject);
    waitPhase(hw);
    restartAt(hw, hw->modeTable->rejectAddress);
}

void handleSpecialMessage(Hw* hw, Req* r)
{
    if (hw->read(RegBusSignals) & SignalAtn) {
        (void)hw->read(RegScsiData);
        return;
    }
    uint8_t const message = hw->read(RegScsiDataPeek);
    if (message == MessageReject) {
        if (hw->read(hw->modeTable->statusRegister) & 0xA0) {
            hw->write(RegBusSignals, RaiseAtn);
            (void)hw->read(RegScsiData);
            abortOrResetPhase(hw, r, CodeAbortPhase);
        } else {
            (void)hw->read(RegScsiData);
        }
        return;
    }
    if (message != MessageIgnoreWideResidue) {
        rejectMessage(hw);
        return;
    }
    (void)hw->read(RegScsiData);
    if (waitPhase(hw) != PhaseMessageIn)
        return;
    uint8_t const count = hw->read(RegScsiDataPeek);
    (void)hw->read(RegScsiData);
    if (count == 0 || !r)
        return;
    uint32_t transfer = 0;
    for (uint32_t i = 3; i-- > 0;)
        transfer = transfer << 8 | hw->read(RegTransferCount + i);
    transfer += count;
    for (uint32_t i = 0; i < 3; ++i)
        hw->write(RegTransferCount + i, uint8_t(transfer >> (8 * i)));
    r->residual += count;
    uint32_t host = 0;
    for (uint32_t i = 4; i-- > 0;)
        host = host << 8 | hw->read(RegHostAddress + i);
    host -= count;
    for (uint32_t i = 0; i < 4; ++i)
        hw->write(RegHostCount + i, uint8_t(host >> (8 * i)));
}

uint8_t pendingCauses(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    uint8_t result = 0;
    for (uint32_t look = 0; look < 2; ++look) {
        uint8_t const count = hw->modeTable->countFinished(hw);
        if (count != hw->pendingCompletions) {
            hw->pendingCauses |= InterruptCompletions;
            hw->pendingCompletions = count;
            hw->write(RegInterruptAck, InterruptCompletions);
            result = InterruptCompletions;
            break;
        }
        uint8_t const status = readStatus(hw);
        if (status == InterruptGone) {
            hw->pendingCauses = 0;
            result = 0;
            break;
        }
        if (status & InterruptCompletions) {
            if (look == 0)
                continue;
            hw->write(RegInterruptAck, InterruptCompletions); // a stale completion flag
        }
        if (status & InterruptCauses) {
            hw->pendingCauses |= uint8_t(
                (status & InterruptSequencer ? uint8_t(status & InterruptCodeMask) : uint8_t(0))
                | (status & InterruptLow));
            hw->hostControlSeen = hw->read(RegHostControl);
            writeControl(hw, HostPause);
            result = status & InterruptLow;
        }
        break;
    }
    hw->flush();
    return result;
}

void dispatch(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    uint8_t const causes = hw->pendingCauses;
    hw->pendingCauses = 0;
    if (causes & InterruptCompletions)
        takeCompletions(hw);
    if (causes & InterruptCauses) {
        for (uint32_t pass = 0; pass < dispatchPassesMax; ++pass) {
            uint8_t const status = readStatus(hw);
            if (status == InterruptGone || !(status & InterruptCauses))
                break;
            uint8_t const scsi = hw->read(RegScsiInterrupt);
            if (scsi & ScsiBusReset) {
                busResetSeen(hw);
                continue;
            }
            ModeTable const* m = hw->modeTable;
            Req* r = requestIn(
                hw, hw->read(scsi & ScsiSelectionTimeout ? m->selectingSlotRegister : m->currentSlotRegister));
            uint8_t ack = 0;
            if (status & InterruptSequencer) {
                sequencerCode(hw, r, r ? uint8_t(status & InterruptCodeMask) : uint8_t(CodeAbortPhase), status);
                ack = InterruptSequencer;
            } else if (status & InterruptScsi) {
                scsiInterrupt(hw, r, scsi);
                ack = InterruptScsi;
            } else {
                attention(hw);
                ack = InterruptAttention;
            }
            hw->write(RegInterruptAck, ack);
            writeControl(hw, uint8_t(hw->hostControlSeen & HostInterruptEnable));
        }
    }
    hw->flush();
}

}
