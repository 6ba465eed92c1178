// Bus reset and adapter recovery: ending the requests the chip holds, the
// three recoveries of the interrupt path, the bus reset a request asks for,
// and the adapter events that tell the module about them.
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Start.h"

namespace U160 {

using namespace ChipLayer;

namespace {

void markBusHung(Hw* hw)
{
    adapterOf(hw)->adapterState |= stateBusHung;
    hw->resetSeen = 1;
}

void restoreHostControl(Hw* hw)
{
    setHostControl(hw, uint8_t(hw->hostControlSeen & HostInterruptEnable));
}

void restartAtIdle(Hw* hw)
{
    restartSequencerAt(hw, hw->modeTable->idleAddress);
}

void resetQueues(Hw* hw)
{
    if (hw->modeTable->resetSequencerQueues)
        hw->modeTable->resetSequencerQueues(hw);
}

// After a reset: while the chip keeps raising interrupts, set it up again. A
// delay the sequencer does not end (a silent chip) ends the settling.
void settleAfterReset(Hw* hw, bool clearResetEvent)
{
    uint32_t const passes = 2 * hw->busSettleCount + 1;
    bool answered = true;
    for (uint32_t n = 0; n < passes && answered; ++n) {
        if (readInterruptStatus(hw) & InterruptCauses) {
            if (clearResetEvent && hw->variantTable->pauseFlushRead)
                hw->variantTable->pauseFlushRead(hw);
            reinitChip(hw);
            if (clearResetEvent)
                hw->write(RegScsiEvent, ScsiBusReset);
            hw->write(RegInterruptAck, AckSequencerAndScsi);
        }
        answered = sequencerDelay(hw, 1);
    }
}

void finishRecovery(Hw* hw, uint8_t code, uint32_t event)
{
    restartAtIdle(hw);
    restoreHostControl(hw);
    hw->flush();
    failWaiting(hw, code);
    raiseEvent(hw, event);
    raiseEvent(hw, EventTypeRelease);
}

}

void raiseEvent(Hw* hw, uint32_t type)
{
    AdapterBlock* a = adapterOf(hw);
    uint32_t event = OsmEventNone;
    switch (type) {
    case EventTypeBusReset:
    case EventTypeRecovered:
    case EventTypeErrorBit:
    case EventTypeBusHung:
        event = type;
        if (hw->resetSeen || (a->adapterState & stateBusHung)) {
            event = OsmEventBusStuck;
            hw->resetSeen = 0;
            a->adapterState &= ~stateBusHung;
        }
        break;
    default:
        break;
    }
    raiseAdapterEvent(a, type, event);
}

void renegotiateAll(Hw* hw)
{
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdRescan) | AdResetRecovery);
    for (TargetSettings& s : hw->targetSettings)
        s.flags |= SetRenegotiate;
}

void completeWithError(Req* r)
{
    if (Hw* hw = hardwareOf(r))
        finishRequest(hw, r);
}

void endRequestsInChip(Hw* hw, uint8_t code)
{
    for (uint32_t i = 0; i < hw->requestSlotCount; ++i) {
        Req* r = requestIn(hw, uint8_t(i));
        if (!r || hardwareOf(r) != hw)
            continue;
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        hw->slotTable[i] = listEnd<Req>();
        finishInQueues(hw, r);
    }
}

void abortTargetSiblings(Hw* hw, Req* req)
{
    TargetUnit* unit = req ? targetOf(req) : nullptr;
    if (!unit || hardwareOf(req) != hw || !hw->modeTable->cancelRequest)
        return;
    for (uint32_t i = 0; i < hw->requestSlotCount; ++i) {
        Req* r = requestIn(hw, uint8_t(i));
        if (!r || r == req || hardwareOf(r) != hw)
            continue;
        TargetUnit* other = targetOf(r);
        if (other && other->target == unit->target)
            hw->modeTable->cancelRequest(hw, r, CodeDeviceReset);
    }
}

void recoverBusPhase(Hw* hw, uint8_t)
{
    uint8_t const event = hw->read(RegScsiEvent);
    if (event & ScsiBusReset) {
        handleBusReset(hw);
        return;
    }
    if (hw->read(RegScsiEvent2) & scsiEvent2Recover) {
        resetAfterBusEvent(hw);
        return;
    }
    if ((readInterruptStatus(hw) & InterruptScsi) && (hw->read(RegScsiEvent) & ScsiBusFree)) {
        restartAtIdle(hw);
        return;
    }
    raiseEvent(hw, EventTypeHold);
    if (resetScsiBus(hw))
        markBusHung(hw);
    sequencerDelay(hw, 2 * hw->busSettleCount);
    reinitChip(hw);
    endRequestsInChip(hw, CodeRecovery);
    resetQueues(hw);
    hw->write(RegInterruptAck, AckSequencerAndScsi);
    finishRecovery(hw, CodeRecovery, EventTypeRecovered);
}

void handleBusReset(Hw* hw)
{
    for (PollLimit limit(pollMax); (hw->read(RegScsiEvent) & ScsiBusReset) && limit.another();) {
        hw->write(RegScsiEvent, ScsiBusReset);
        delayFiveMicroseconds(hw);
    }
    raiseEvent(hw, EventTypeHold);
    if ((hw->read(RegScsiSequence) & scsiSelecting) && (hw->read(RegScsiEvent2) & ScsiEvent2Selecting))
        (void)resetScsiBus(hw);
    reinitChip(hw);
    endRequestsInChip(hw, CodeResetSeen);
    resetQueues(hw);
    if (checkBusStuck(hw) && resetScsiBus(hw))
        markBusHung(hw);
    if (hw->modeTable->checkRepeatedEntries)
        hw->modeTable->checkRepeatedEntries(hw);
    renegotiateAll(hw);
    settleAfterReset(hw, true);
    finishRecovery(hw, CodeResetSeen, EventTypeBusReset);
}

void resetAfterBusEvent(Hw* hw)
{
    hw->write(RegScsiEvent2, scsiEvent2Recover);
    raiseEvent(hw, EventTypeHold);
    if (resetScsiBus(hw))
        markBusHung(hw);
    reinitChip(hw);
    endRequestsInChip(hw, CodeErrorEvent);
    resetQueues(hw);
    renegotiateAll(hw);
    settleAfterReset(hw, false);
    finishRecovery(hw, CodeErrorEvent, EventTypeErrorBit);
}

void performBusReset(Hw* hw, Req* r)
{
    pauseSequencer(hw);
    if (hw->modeTable->checkRepeatedEntries)
        hw->modeTable->checkRepeatedEntries(hw);
    // The request on the bus, which the reset's report names.
    Req* const onBus = requestIn(hw, hw->read(hw->modeTable->registerMap.activeSlot));
    r->busHandle = onBus && onBus->ioBlock && hardwareOf(onBus) == hw ? ioView(onBus->ioBlock).get(IoField::Handle) : 0;
    if (resetScsiBus(hw)) {
        r->head.completionClass = ClassCondition;
        r->head.completionCode = codeBusResetFailed;
    } else {
        r->head.completionClass = ClassGood;
    }
    sequencerDelay(hw, 2 * hw->busSettleCount);
    reinitChip(hw);
    endRequestsInChip(hw, CodeBusReset);
    resetQueues(hw);
    restartAtIdle(hw);
    unpauseSequencer(hw);
}

}
