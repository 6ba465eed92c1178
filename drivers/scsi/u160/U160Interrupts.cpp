#include "drivers/scsi/u160/U160Interrupts.h"
#include "drivers/scsi/chiplayer/RepeatedEntries.h"
#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Sequencer.h"

#include <cassert>

namespace U160 {

using namespace ChipLayer;

namespace {

// A kind no request of this layer is made with; it does nothing but flush.
constexpr uint8_t kindReserved = 8;

// Stage 1: the requests the sequencer reports finished. The count irqPending
// left goes down by one per entry (wrapping); a count left over means entries
// came in meanwhile, so the ring is read again.
void drainRing(Hw* hw, IrqRoutines const& rt)
{
    ModeTable const* m = hw->modeTable;
    RepeatedEntries seen(m->countCompletions(hw));
    for (uint32_t round = 0; round < ringRoundsMax; ++round) {
        uint32_t const lap = hw->requestSlotCount + 1u;
        for (uint32_t n = 0; n < lap && m->countCompletions(hw); ++n) {
            uint8_t const slot = m->nextCompletion(hw);
            Req* r = requestIn(hw, slot);
            if (seen.repeated(slot) && r) {
                // The request that took the slot since goes on.
                --hw->pendingCompletions;
                continue;
            }
            if (!r) {
                uint8_t control;
                bool const here = pauseIfRunning(hw, &control);
                rt.recover(hw, RecoverRingEmptySlot);
                restoreRunState(hw, here, control);
                return;
            }
            if (r->state != StateAbortArmed) {
                // Emptied here, so a repeated entry cannot end the request twice.
                hw->slotTable[slot] = listEnd<Req>();
                seen.ended(slot);
                rt.finish(hw, r);
            }
            --hw->pendingCompletions;
        }
        if (hw->pendingCompletions == 0)
            return;
        hw->write(RegInterruptAck, InterruptCompletions);
        hw->pendingCompletions = 0;
    }
}

void sequencerInterrupt(Hw* hw, IrqRoutines const& rt, uint8_t status, uint8_t index, Req* r)
{
    uint8_t code = status & InterruptCodeMask;
    if ((index == noSlot || (!r && code != CodeTransferChange)) && code != CodeBreak)
        code = CodeNoRequest;
    switch (code) {
    case CodeMessageOut:
        rt.messageOutRequest(hw, r);
        break;
    case CodeRestorePointers:
        rt.restorePointers(hw, r);
        break;
    case CodeSendMessage:
        rt.sendPendingMessage(hw, r);
        break;
    case CodeResidual:
        rt.dataResidual(hw, r);
        break;
    case CodeMessageIn:
        rt.unexpectedMessageIn(hw, r);
        break;
    case CodeStatus:
        rt.statusPhase(hw, r);
        break;
    case CodeBusPhase:
        rt.recover(hw, RecoverCode60);
        break;
    case CodeExtendedMessage:
        rt.extendedMessage(hw, r);
        break;
    case CodeNoRequest:
    case CodeNoRequestSeen:
        rt.noRequest(hw, r);
        break;
    case CodeBreak:
    case CodeBreakSecond:
        rt.seqBreak(hw, r);
        break;
    case CodeTransferChange:
        if (hw->modeTable->beforeTransferChange)
            hw->modeTable->beforeTransferChange(hw);
        break;
    default: // 0xC0, 0xD0, 0xF0
        rt.recover(hw, RecoverUnknownCode);
        break;
    }
    hw->write(RegInterruptAck, InterruptSequencer);
}

void scsiInterrupt(Hw* hw, IrqRoutines const& rt, uint8_t scsi, Req* r)
{
    if (scsi & ScsiSelectionTimeout) {
        rt.selectionTimeout(hw, r);
    } else if (scsi & ScsiBusFree) {
        rt.unexpectedBusFree(hw, r);
    } else if (scsi & ScsiParityError) {
        rt.parityError(hw, r);
    } else if (scsi & ScsiPhaseMismatch) {
        hw->write(RegBusSignals, uint8_t(hw->read(RegBusSignals) & PhaseMask));
        rt.recover(hw, RecoverPhaseMismatch);
    } else if (scsi & ScsiEvent02) {
        hw->write(RegScsiEvent, ScsiEvent02);
    }
    hw->write(RegInterruptAck, InterruptScsi);
}

// Stage 2: entered with the sequencer paused; leaves it running with the
// interrupt enable irqPending found.
void interruptLoop(Hw* hw, IrqRoutines const& rt)
{
    ModeTable const* m = hw->modeTable;
    VariantTable const* v = hw->variantTable;
    uint32_t passes = 0;
    for (uint8_t status = readInterruptStatus(hw); status != InterruptGone && (status & InterruptCauses);
         status = readInterruptStatus(hw)) {
        if (++passes > interruptPassesMax) {
            rt.recover(hw, RecoverTooManyPasses);
            break;
        }
        if (v->pauseFlushRead)
            v->pauseFlushRead(hw);
        if (m->setModeHookA)
            m->setModeHookA(hw, hw->modeHookA);
        if (m->setModeHookB)
            m->setModeHookB(hw, hw->modeHookB);
        uint8_t const scsi = hw->read(RegScsiEvent);
        if (scsi & ScsiBusReset) {
            rt.busReset(hw);
            continue;
        }
        if (hw->read(RegScsiEvent2) & scsiEvent2Recover) {
            rt.busEvent(hw);
            continue;
        }
        uint8_t const index = hw->read(scsi & ScsiSelectionTimeout ? m->registerMap.selectingSlot
                                                                   : m->registerMap.activeSlot);
        Req* r = requestIn(hw, index);
        if (status & InterruptSequencer) {
            sequencerInterrupt(hw, rt, status, index, r);
        } else if (status & InterruptScsi) {
            scsiInterrupt(hw, rt, scsi, r);
        } else {
            rt.seqBreak(hw, r);
            hw->write(RegInterruptAck, InterruptBreak);
        }
    }
    setHostControl(hw, uint8_t(hw->hostControlSeen & HostInterruptEnable));
}

}

namespace {

// The completed list's last stage: the request life cycle reports each one.
void deliverThroughQueues(Hw* hw)
{
    Queues::deliverCompletions(hw);
}

}

IrqRoutines const layerRoutines = {
    handleMessageOutRequest, handleRestorePointers, sendPendingMessage, handleDataResidual, handleUnexpectedMessageIn,
    handleStatusPhase,       handleExtendedMessage, handleNoRequest,    handleSeqBreak,     handleSelectionTimeout,
    handleUnexpectedBusFree, handleParityError,     handleBusReset,     resetAfterBusEvent, recoverBusPhase,
    finishRequest,           deliverThroughQueues,
};

uint8_t interruptPending(Hw* hw)
{
    uint8_t result = 0;
    for (uint32_t look = 0; look < 2; ++look) {
        uint8_t const count = hw->modeTable->countCompletions(hw);
        if (count != hw->pendingCompletions) {
            hw->pendingCompletions = count;
            hw->pendingCauses |= InterruptCompletions;
            hw->write(RegInterruptAck, InterruptCompletions);
            result = InterruptCompletions;
            break;
        }
        uint8_t const status = readInterruptStatus(hw);
        if (status == InterruptGone) {
            hw->pendingCauses = 0;
            break;
        }
        if (status & InterruptCompletions) {
            if (look == 0)
                continue;
            hw->write(RegInterruptAck, InterruptCompletions); // no entry behind it
        }
        if (status & InterruptCauses) {
            uint8_t const code = status & InterruptSequencer ? uint8_t(status & InterruptCodeMask) : uint8_t(0);
            hw->pendingCauses |= uint8_t(code | (status & InterruptLow));
            hw->hostControlSeen = hw->read(RegHostControl);
            setHostControl(hw, HostPause);
            if (hw->variantTable->pauseFlushRead)
                hw->variantTable->pauseFlushRead(hw);
            result = status & InterruptLow;
        }
        break;
    }
    hw->flush();
    return result;
}

void handleInterrupt(Hw* hw, IrqRoutines const& rt)
{
    uint8_t const causes = hw->pendingCauses;
    hw->pendingCauses = 0;
    if (causes & InterruptCompletions)
        drainRing(hw, rt);
    if (causes & InterruptCauses)
        interruptLoop(hw, rt);
    hw->flush();
    rt.deliver(hw);
}

void issueRequest(Hw* hw, Req* r)
{
    assert(r->head.slot < hw->requestSlotCount);
    ModeTable const* m = hw->modeTable;
    hw->slotTable[r->head.slot] = r;
    if (m->slot13)
        m->slot13(hw);
    if (m->postRequest)
        m->postRequest(hw, r);
    hw->flush();
}

void runSpecialRequest(Hw* hw, Req* r)
{
    switch (r->head.kind) {
    case KindAbort:
        abortOneRequest(hw, r);
        break;
    case KindBusReset:
        performBusReset(hw, r);
        break;
    case KindDeviceReset:
        if (hw->modeTable->startBreakRequest)
            hw->modeTable->startBreakRequest(hw, r);
        break;
    case KindNoOp:
    case kindReserved:
        break;
    case KindRescan:
        if (!(hw->adapterFlags & AdRescan) && (hw->adapterFlags & AdScanSetting) == AdScanSettingRescan)
            hw->adapterFlags |= AdRescan;
        r->head.completionClass = ClassGood;
        break;
    case KindAbortTarget:
        abortAllOfTarget(hw, r);
        break;
    default:
        return;
    }
    hw->flush();
}

void abortOneRequest(Hw* hw, Req* r)
{
    Req* victim = static_cast<Req*>(r->head.owner);
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    bool found = false;
    for (uint32_t s = 0; s < hw->requestSlotCount && !found; ++s)
        found = requestIn(hw, uint8_t(s)) == victim;
    if (!found) {
        r->head.completionClass = ClassCondition;
        r->head.completionCode = CodeAbortNotFound;
    } else {
        if (hw->modeTable->cancelRequest)
            hw->modeTable->cancelRequest(hw, victim, cancelAbort);
        switch (victim->state) {
        case StateCannotStop:
            r->head.completionClass = ClassCondition;
            r->head.completionCode = CodeAbortFinished;
            break;
        case StateTakenBack:
            r->head.completionClass = ClassGood;
            break;
        case StateAbortDeferred:
            r->head.completionClass = ClassNone;
            r->head.completionCode = CodeAbortCaught;
            break;
        default:
            break;
        }
    }
    restoreRunState(hw, here, control);
}

void abortAllOfTarget(Hw* hw, Req* r)
{
    TargetUnit const* unit = targetOf(r);
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    for (uint32_t s = 0; unit && s < hw->requestSlotCount; ++s) {
        Req* other = requestIn(hw, uint8_t(s));
        TargetUnit const* u = other ? targetOf(other) : nullptr;
        if (u && u->target == unit->target && hw->modeTable->cancelRequest)
            hw->modeTable->cancelRequest(hw, other, cancelAbort);
    }
    r->head.completionClass = ClassGood;
    restoreRunState(hw, here, control);
}

void deliverCompleted(Hw* hw)
{
    for (uint32_t n = 0; n < listWalkMax; ++n) {
        Req* r = hw->completed.popHead();
        if (!r)
            break;
        IoBlockView io = ioView(r->ioBlock);
        Outcome o = {};
        o.completionClass = r->head.completionClass;
        o.completionCode = r->head.completionCode;
        o.scsiStatus = r->head.scsiStatus;
        o.senseAsked = io.get(IoField::Options) & OptionAutoSense;
        o.senseLength = io.get(IoField::SenseLength);
        o.senseReceived = r->senseCount;
        o.residual = r->dataResidual;
        StatusWords const w = translateStatus(o);
        if (w.setStatus)
            io.set(IoField::Status, w.status);
        if (w.setResidual)
            io.set(IoField::Residual, w.residual);
        if (w.setSenseCount)
            io.set(IoField::SenseReceived, w.senseCount);
        IoCompletion const done = reinterpret_cast<IoCompletion>(uintptr_t(io.get(IoField::Completion)));
        if (done)
            done(io.block());
    }
    hw->completed.reset();
}

bool slotsAllFree(Hw* hw)
{
    for (uint32_t s = 0; s < hw->requestSlotCount; ++s)
        if (requestIn(hw, uint8_t(s)))
            return false;
    return true;
}

bool targetHasNoRequest(Hw* hw, uint8_t target)
{
    for (uint32_t s = 0; s < hw->requestSlotCount; ++s) {
        Req* r = requestIn(hw, uint8_t(s));
        TargetUnit const* u = r ? targetOf(r) : nullptr;
        if (u && u->target == target)
            return false;
    }
    return true;
}

uint32_t adapterActivity(Hw* hw)
{
    return slotsAllFree(hw) ? 1 : 2;
}

}
