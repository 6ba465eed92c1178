#include "drivers/scsi/u320/U320SequencerInterrupt.h"
#include "drivers/scsi/u320/U320BusEvents.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

ModeRoutines const& routines(Chip const& chip)
{
    return chip.hw->modeRecord->routines;
}

bool packetized(HwContext const& hw, IoRequest const* r)
{
    TargetHwRecord const* t = targetOf(r);
    return t && t->target < targetsMax && (hw.targets[t->target].set[SetChip].options & OptionUnits);
}

bool channelMode(uint8_t mode)
{
    return mode == ModeChannel0 || mode == ModeChannel1;
}

void selectSavedMode(Chip const& chip)
{
    setMode(chip, chip.hw->savedModePointer);
}

uint16_t readIndexPair(Chip const& chip, uint32_t low)
{
    return static_cast<uint16_t>(read8(chip, low + 1) << 8 | read8(chip, low));
}

// The target's other blocks go back from the chip to its queue, unless a
// priority pass holds the queue.
void withdrawTargetWhen(Chip const& chip, IoRequest* r, bool condition)
{
    TargetQueue const* q = queueOf(*chip.hw, r);
    if (q && !(q->freeze & FreezePriority) && condition)
        withdrawTarget(chip, r, RecoveryWithdraw);
}

// r's control-block page in the page window (mode 0x33).
void selectRequestPage(Chip const& chip, IoRequest const* r)
{
    setMode(chip, ModeConfig);
    write8(chip, RegPageLow, static_cast<uint8_t>(r->index));
    write8(chip, RegPageHigh, static_cast<uint8_t>(r->index >> 8));
}

// A transfer that did not wind up: the request ends without a residual and
// the adapter is recovered.
void retireAndRecover(Chip const& chip, IoRequest* r, uint8_t reason)
{
    r->residual = 0;
    r->reason = ReasonResidual;
    retireRequest(chip, r);
    recoverAdapter(chip, reason);
}

}

void handleDataPhaseMessage(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint8_t const saved = hw.savedModePointer;
    selectSavedMode(chip);
    if ((read8(chip, RegBusSignals) & BusPhaseMask) != PhaseMessageIn) {
        recoverAdapter(chip, RecoverNotMessageIn);
        return;
    }
    if (stopDataChannel(chip, saved) != 0) {
        recoverAdapter(chip, RecoverMessageStop);
        return;
    }
    flushDataChannel(chip, saved);
    if (read8(chip, RegBusBytePeek) == MessageRestorePointers) {
        write8(chip, RegExpectedPhase, PhaseMessageIn);
        read8(chip, RegBusByte);
        restartAt(chip, hw.modeRecord->resumeAfterMessage);
        hw.savedModePointer = ModeConfig;
        return;
    }
    // Any other message: the task is aborted. The target's message bytes are
    // taken until it goes to message out.
    write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
    uint8_t phase = PhaseMessageIn;
    for (uint32_t n = 0; phase == PhaseMessageIn && n < messageInBytesMax; ++n) {
        read8(chip, RegBusByte);
        phase = waitForBusRequest(chip);
    }
    if (phase != PhaseMessageOut) {
        recoverAdapter(chip, RecoverNoMessageOut);
        return;
    }
    write8(chip, RegExpectedPhase, PhaseMessageOut);
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegEnables57, read8(chip, RegEnables57) & ~Enables57Release);
    write8(chip, RegBusByte, abortMessage(r));
    if (!pollChip(chip, [&] { return (read8(chip, RegBusEvents) & BusEnded) != 0; })) {
        recoverAdapter(chip, RecoverAbortSent);
        return;
    }
    r->reason = ReasonAborting;
    routines(chip).releaseBusyEntry(chip, r);
    retireRequest(chip, r);
    restartAt(chip, hw.modeRecord->programStart);
}

void handleResidual(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint8_t const m = readModePointer(chip);
    uint8_t const saved = hw.savedModePointer;
    selectSavedMode(chip);
    withdrawTargetWhen(chip, r, r->flags & RequestCopiedOption);
    selectRequestPage(chip, r);
    bool const listLeft = routines(chip).checkDataDone(chip) != 0;
    uint32_t const v = listLeft ? routines(chip).residualCount(chip, r) : 0;
    selectSavedMode(chip);
    bool setReason = true;
    if (listLeft) {
        if (!packetized(hw, r) && r->scsiStatus == ScsiCheckCondition) {
            // The residual of the sense fetch: the sense bytes not received.
            r->senseReceived = static_cast<uint8_t>(v);
            return;
        }
        r->residual = v;
    } else if (isLateRevision(hw.deviceId, hw.revision)) {
        write8(chip, RegFlushControl, read8(chip, RegFlushControl) | ChannelStopRequest);
        if (!pollChip(chip, [&] { return !(read8(chip, RegFlushControl) & ChannelStopRequest); })) {
            retireAndRecover(chip, r, RecoverResidualStop);
            return;
        }
        if (r->reason != ReasonAborting) {
            r->residual = 0;
            r->reason = ReasonResidual;
        }
        setReason = false;
    } else if (isEarlyRevision(hw.deviceId, hw.revision) && packetized(hw, r)) {
        retireAndRecover(chip, r, RecoverPacketizedResidual);
        return;
    } else {
        uint8_t const a = read8(chip, RegChannelControl);
        uint8_t const b = read8(chip, RegBusState);
        if (((a & ChannelSideBit) && b == BusStateFirst) || (!(a & ChannelSideBit) && b == BusStateSecond)) {
            setMode(chip, ModeConfig);
            uint8_t const t = read8(chip, RegOptions3D);
            write8(chip, RegOptions3D, t | Options3DWaitResidual);
            selectSavedMode(chip);
            if (!pollChip(chip, [&] { return (read8(chip, RegBusEvents) & (BusEventPhase | BusEnded)) != 0; })) {
                retireAndRecover(chip, r, RecoverResidualStop);
                return;
            }
            if (!drainDataChannel(chip, r, saved))
                return;
            setMode(chip, ModeConfig);
            write8(chip, RegOptions3D, t);
            selectSavedMode(chip);
        } else if (!drainDataChannel(chip, r, saved)) {
            return;
        }
        r->residual = 0;
    }
    if (setReason && r->reason != ReasonAborting)
        r->reason = ReasonResidual;
    setMode(chip, m);
}

void handleStatus(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint8_t const saved = hw.savedModePointer;
    selectSavedMode(chip);
    uint8_t s = 0;
    if (r->recoveryState == RecoverySense) {
        // The sense fetch itself did not end well.
        r->reason = ReasonSenseFailed;
    } else {
        s = read8(chip, hw.modeRecord->statusRegister);
        r->scsiStatus = s;
    }
    withdrawTargetWhen(chip, r, (r->flags & RequestCopiedOption) || s == ScsiBusy || s == ScsiTaskSetFull);
    routines(chip).releaseBusyEntry(chip, r);
    if (channelMode(saved) && (read8(chip, RegChannelControl) & ChannelActive)) {
        bool const late = isLateRevision(hw.deviceId, hw.revision);
        bool const finished = pollChip(chip, [&] {
            uint8_t const status = read8(chip, RegChannelStatus);
            return (status & ChannelFinished) || (late && (status & ChannelStopped));
        });
        if (!finished) {
            recoverAdapter(chip, RecoverStatusChannel);
            return;
        }
        if (stopDataChannel(chip, saved) != 0) {
            recoverAdapter(chip, RecoverStatusStop);
            return;
        }
    }
    if (s == ScsiCheckCondition && (r->flags & RequestAutoSense)) {
        r->messageState = 0;
        r->senseReceived = 0;
        selectRequestPage(chip, r);
        routines(chip).startSenseBlock(chip, r);
    } else {
        retireRequest(chip, r);
    }
    TargetHwRecord const* t = targetOf(r);
    if (s == ScsiCheckCondition && t && t->target < targetsMax) {
        TargetSettings const& settings = hw.targets[t->target];
        if (!(settings.flags & TargetFlagScanHold) && (wideWanted(settings) || synchronousWanted(settings)))
            scheduleRenegotiation(chip, t->target);
    }
    selectSavedMode(chip);
    if (channelMode(saved)) {
        write8(chip, RegFlushControl, read8(chip, RegFlushControl) | ChannelEndBusFree);
        write8(chip, RegIndex2High, LinkNoneHigh);
        write8(chip, RegIndexHigh, LinkNoneHigh);
        restartAt(chip, hw.modeRecord->restartDataChannel);
    } else {
        restartAt(chip, hw.modeRecord->programStart);
    }
    // The status byte is taken; the target leaves the bus (not waited for
    // beyond the bound).
    write8(chip, RegEnables57, read8(chip, RegEnables57) & ~Enables57Release);
    write8(chip, RegEnables, SelectionArmed);
    read8(chip, RegBusByte);
    pollChip(chip, [&] { return (read8(chip, RegBusEvents) & BusEnded) != 0; });
}

void handleStatusPacketized(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (read8(chip, hw.modeRecord->statusRegister) != 0) {
        recoverAdapter(chip, RecoverStatusUnit);
        return;
    }
    withdrawTargetWhen(chip, r, true);
    selectSavedMode(chip);
    uint32_t const channel = hw.savedModePointer & 0x01; // mode 0x11: data channel 1
    uint32_t a = busAddress(chip, hw.scratchArea);
    if (channel)
        addBusOffset(chip, &a, statusBufferBytes);
    uint16_t const owner = hw.statusOwner[channel];
    if (hasIndex(owner) && owner < hw.controlBlocks && hw.requestByIndex[owner])
        takeStatusIu(chip, hw.requestByIndex[owner]);
    hw.statusOwner[channel] = r->index;
    for (uint32_t i = 0; i < 4; ++i)
        write8(chip, RegChannelAddress + i, static_cast<uint8_t>(a >> (8 * i)));
    r->scsiStatus = ScsiCheckCondition; // the status information arrives in the buffer
}

void handleMissingRequest(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (read8(chip, RegSequencerCode) == CodeMissingRequestAttention) {
        write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
        read8(chip, RegBusByte);
    }
    if (waitForBusRequest(chip) != PhaseMessageOut) {
        recoverAdapter(chip, RecoverMissingRequest);
        return;
    }
    uint8_t const m = readModePointer(chip);
    selectSavedMode(chip);
    bool const none = read8(chip, RegIndexHigh) == LinkNoneHigh;
    setMode(chip, m);
    if (none) {
        recoverAdapter(chip, RecoverMissingRequest);
        return;
    }
    if (!r) {
        recoverAdapter(chip, RecoverNoRequest);
        return;
    }
    switch (r->recoveryState) {
    case RecoveryAbortMessage:
        hw.modeRecord->routines.cancelSelection(chip, r);
        r->recoveryState = RecoveryAbortTask;
        break;
    case RecoveryMovedToFront:
        retireSiblings(chip, r);
        break;
    case RecoveryWithdrawn:
        break;
    default:
        recoverAdapter(chip, RecoverMissingRequest);
        break;
    }
}

void cancelSelection(Chip const& chip, IoRequest* r)
{
    uint8_t const m = readModePointer(chip);
    selectSavedMode(chip);
    uint16_t const index = readIndexPair(chip, RegIndexLow);
    setMode(chip, ModeConfig);
    uint8_t const v = read8(chip, RegScsiControl);
    if ((v & SelectionArmed) && index == readIndexPair(chip, RegBusIndexLow)) {
        r->recoveryState = RecoveryCompleted;
        write8(chip, RegScsiControl, v & ~SelectionBits);
        read8(chip, RegScsiControl);
        advanceTargetChain(chip, r);
    } else if (removeQueued(chip, r, r->reason, 0) == 1) {
        r->recoveryState = RecoveryCompleted;
    }
    setMode(chip, m);
}

void sequencerInterrupt(Chip const& chip, IoRequest* r)
{
    uint8_t const code = read8(chip, RegSequencerCode);
    if (!r && code != CodeBadBlock) {
        handleMissingRequest(chip, r);
        return;
    }
    switch (code) {
    case CodeNegotiation:
        handleNegotiationStart(chip, r);
        break;
    case CodeMessageOut:
        handleMessageOut(chip, r);
        break;
    case CodeMessageIn:
        handleMessageIn(chip, r);
        break;
    case CodeExtendedMessageIn:
        handleExtendedMessageIn(chip, r);
        break;
    case CodeDataPhaseMessage:
        handleDataPhaseMessage(chip, r);
        break;
    case CodeResidual:
    case CodeResidualOnStatus:
        handleResidual(chip, r);
        break;
    case CodeStatus:
        if (packetized(*chip.hw, r))
            handleStatusPacketized(chip, r);
        else
            handleStatus(chip, r);
        break;
    case CodeAdapterError:
        recoverAdapter(chip, RecoverAdapterCode);
        break;
    case CodeMissingRequest:
    case CodeMissingRequestAttention:
        handleMissingRequest(chip, r);
        break;
    case CodeMoveToFront:
        if (!packetized(*chip.hw, r))
            moveToFront(chip, r);
        break;
    default:
        recoverAdapter(chip, RecoverUnknownCode);
        break;
    }
}

}
