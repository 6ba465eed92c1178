#include "drivers/scsi/u320/U320BusEvents.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "platform/scsi/SpiMessages.h"

namespace U320 {

namespace {

constexpr uint16_t adapterFlagHoldAfterAbort = 0x0001;
constexpr uint16_t settingsProfileBit = 0x0002; // TargetSettings flags, reported by the target profile

bool early(Chip const& chip)
{
    return isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
}

bool readBack(Chip const& chip)
{
    return isReadBackChip(chip.hw->deviceId, chip.hw->revision);
}

void clearBits(Chip const& chip, uint32_t reg, uint8_t bits)
{
    write8(chip, reg, read8(chip, reg) & ~bits);
}

void setBits(Chip const& chip, uint32_t reg, uint8_t bits)
{
    write8(chip, reg, read8(chip, reg) | bits);
}

uint8_t targetId(IoRequest const* r)
{
    TargetHwRecord const* t = targetOf(r);
    return t && t->target < targetsMax ? t->target : targetsMax;
}

bool wantsWideOrSync(HwContext const& hw, uint8_t target)
{
    return target < targetsMax && (wideWanted(hw.targets[target]) || synchronousWanted(hw.targets[target]));
}

// The target's other blocks go back from the chip to its queue, which is
// frozen, unless it only runs priority requests.
void withdraw(Chip const& chip, IoRequest* r)
{
    TargetQueue const* q = queueOf(*chip.hw, r);
    if ((r->flags & RequestCopiedOption) && q && !(q->freeze & FreezePriority))
        withdrawTarget(chip, r, RecoveryWithdraw);
}

// The error-hold bit of register 0x3D is cleared and set again.
void toggleErrorHold(Chip const& chip)
{
    clearBits(chip, RegOptions3D, Options3DErrorHold);
    setBits(chip, RegOptions3D, Options3DErrorHold);
}

// The bus is given up on after a parity error: the conditions acknowledged
// and the adapter recovered.
void abandonParity(Chip const& chip, uint8_t reason)
{
    toggleErrorHold(chip);
    write8(chip, RegBusEvents, BusHandshakeClear | BusEventParity);
    write8(chip, RegInterruptAck, InterruptScsi);
    recoverAdapter(chip, reason);
}

IoRequest* requestOfIndex(HwContext const& hw, uint16_t index)
{
    return hasIndex(index) ? requestAt(hw, index) : nullptr;
}

// Every request whose abort waited for the stop is aborted, in index order.
void abortWatchedRequests(Chip const& chip)
{
    HwContext const& hw = *chip.hw;
    for (uint32_t i = 0; i < hw.controlBlocks; ++i) {
        IoRequest* q = hw.requestByIndex[i];
        if (q && q->recoveryState == RecoveryWatched)
            hw.modeRecord->routines.abortActiveRequest(chip, q, ReasonAborted);
    }
}

}

uint8_t abortMessage(IoRequest const* r)
{
    bool const withTag = (r->flags & RequestTagged) && !(r->flags & RequestPlainByOption);
    return withTag ? MessageAbortTask : MessageAbortTaskSet;
}

IoRequest* requestOfMode(Chip const& chip, uint8_t mode)
{
    setMode(chip, mode);
    uint32_t const low = chip.hw->modeRecord->controlBlockIndexRegister;
    uint16_t const index = static_cast<uint16_t>(read8(chip, low + 1) << 8 | read8(chip, low));
    return requestOfIndex(*chip.hw, index);
}

IoRequest* currentChannelRequest(Chip const& chip)
{
    uint8_t const m = readModePointer(chip);
    selectCurrentChannelMode(chip);
    uint32_t const low = chip.hw->modeRecord->controlBlockIndexRegister;
    uint16_t const index = static_cast<uint16_t>(read8(chip, low + 1) << 8 | read8(chip, low));
    setMode(chip, m);
    return requestOfIndex(*chip.hw, index);
}

void handleScsiInterrupt(Chip const& chip, IoRequest* r, uint8_t events)
{
    setMode(chip, ModeEnables);
    uint8_t const enables = read8(chip, RegEnables);
    setMode(chip, ModeConfig);
    uint8_t const status = read8(chip, RegEnables);
    if (events & BusEventSelectionTimeout) {
        handleSelectionTimeout(chip, r);
    } else if (events & BusEventParity) {
        handleParityError(chip, currentChannelRequest(chip));
    } else if (events & BusEventBusFree) {
        handleBusFree(chip, r);
    } else if (readBack(chip) && (status & enables & SelectionArmed)) {
        setMode(chip, ModeEnables);
        write8(chip, RegEnables, enables & ~SelectionArmed);
        setMode(chip, ModeConfig);
        if (read8(chip, RegBusWidth) & BusStateDifferential) {
            setMode(chip, ModeEnables);
            clearBits(chip, RegC1, SelectLatch);
            setMode(chip, ModeConfig);
        }
    } else if (read8(chip, RegErrorStatusC) & ErrorCRecover) {
        if (readBack(chip))
            recoverAdapter(chip, RecoverErrorStatus);
    } else if (read8(chip, RegErrorStatusC) & ErrorCAbort) {
        if (readBack(chip))
            handleErrorStatusC(chip, r);
    } else if (read8(chip, RegErrorStatusF) & ErrorFAbort) {
        if (readBack(chip))
            handleErrorStatusF(chip, r);
    } else if (events & BusEventPhase) {
        // The expected phase follows the bus.
        write8(chip, RegExpectedPhase, read8(chip, RegBusSignals) & BusPhaseMask);
        recoverAdapter(chip, RecoverPhase);
    }
}

void handleSelectionTimeout(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (r) {
        withdraw(chip, r);
        advanceTargetChain(chip, r);
        hw.modeRecord->routines.releaseBusyEntry(chip, r);
        uint8_t const t = targetId(r);
        if (wantsWideOrSync(hw, t)) {
            scheduleRenegotiation(chip, t);
        } else if (t < targetsMax) {
            hw.targets[t].flags &= ~TargetFlagRenegotiate;
            resetTargetToAsync(chip, t);
        }
    }
    setMode(chip, ModeConfig);
    clearBits(chip, RegScsiControl, SelectionArmed);
    if (early(chip)) {
        setMode(chip, ModeEnables);
        uint8_t const enables = read8(chip, RegEnables);
        if (enables & SelectionArmed)
            write8(chip, RegEnables, enables & ~SelectionArmed);
        setMode(chip, ModeConfig);
        if (read8(chip, RegBusWidth) & BusStateDifferential) {
            setMode(chip, ModeEnables);
            clearBits(chip, RegC1, SelectLatch);
            setMode(chip, ModeConfig);
        }
    }
    write8(chip, RegBusEvents, BusEventSelectionTimeout | BusEventBusFree);
    write8(chip, RegEnables, ScsiStatusSelectionDone);
    if (!r) {
        recoverAdapter(chip, RecoverSelectionOrphan);
        return;
    }
    r->reason = ReasonSelectionTimeout;
    retireRequest(chip, r);
}

void handleParityError(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    setMode(chip, ModeEnables);
    uint8_t const detail = read8(chip, RegErrorDetail);
    setMode(chip, ModeConfig);
    if (detail) {
        if (read8(chip, RegBusEvents) & BusEventBusFree)
            write8(chip, RegBusEvents, BusEventBusFree);
        handleErrorDetail(chip, r);
        return;
    }
    if (!r) {
        abandonParity(chip, RecoverParityOrphan);
        return;
    }
    withdraw(chip, r);
    bool const messageIn = (read8(chip, RegBusSignals) & BusPhaseMask) == PhaseMessageIn;
    r->singleMessage = messageIn ? Spi::MessageParityError : Spi::MessageInitiatorError;
    uint8_t const parity = read8(chip, RegErrorDetail);
    if (parity & (ParityDetailAbort | ParityDetailAbortLate)) {
        if ((parity & ParityDetailAbortLate) && early(chip)) {
            abandonParity(chip, RecoverParityEarly);
            return;
        }
        r->singleMessage = abortMessage(r);
    }
    if (parity & ParityDetailClear64)
        clearBits(chip, RegTransferFlags, TransferParityHold);
    r->reason = ReasonAborting;
    if (waitForBusRequest(chip) == PhaseNone) {
        abandonParity(chip, RecoverParityLost);
        return;
    }
    write8(chip, RegBusEvents, BusEventParity);
    uint8_t const t = targetId(r);
    if (wantsWideOrSync(hw, t))
        scheduleRenegotiation(chip, t);
    setMode(chip, ModeEnables);
    clearBits(chip, RegFlushStatus, BusIndexHoldFlag);
    setMode(chip, ModeConfig);
    clearBits(chip, RegOptions3D, Options3DErrorHold);
}

void handleErrorDetail(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (r)
        withdraw(chip, r);
    uint8_t a = read8(chip, RegErrorStatusC);
    read8(chip, RegErrorStatusD);
    uint8_t const e = read8(chip, RegErrorStatusE);
    if (isLateRevision(hw.deviceId, hw.revision) && (e & ErrorEClear))
        write8(chip, RegErrorStatusE, ErrorEClear);

    if (!(a & ErrorCChannelKinds)) {
        setMode(chip, ModeEnables);
        uint8_t const detail = read8(chip, RegErrorDetail);
        setMode(chip, ModeConfig);
        if (readBack(chip) && detail >= ErrorClassDrainFirst && detail <= ErrorClassDrainLast) {
            if (drainStatusPhase(chip) == 0) {
                recoverAdapter(chip, RecoverDrainFailed);
                return;
            }
            a |= ErrorCChannelStop;
        } else if ((read8(chip, RegErrorStatusC) | read8(chip, RegErrorStatusD)) & ErrorCDataChannel) {
            a |= ErrorCChannelStop;
        } else {
            a |= ErrorCClearChannel;
        }
    }

    switch (a & ~ErrorCChannelKinds) {
    case ErrorCKindA:
        recoverAdapter(chip, RecoverDetailKindA);
        return;
    case ErrorCKindB:
        recoverAdapter(chip, RecoverDetailKindB);
        return;
    case ErrorCKindC:
        recoverAdapter(chip, RecoverDetailKindC);
        return;
    default:
        break;
    }

    if (a & ErrorCClearChannel) {
        write8(chip, RegScsiSignals, SignalsClearChannel);
    } else if (a & ErrorCChannelStop) {
        setMode(chip, hw.savedModePointer);
        setBits(chip, RegFlushControl, ChannelStopRequest);
        if (!pollChip(chip, [&] { return !(read8(chip, RegFlushControl) & ChannelStopRequest); })) {
            recoverAdapter(chip, RecoverChannelStop);
            return;
        }
        write8(chip, RegScsiSignals, SignalsStopChannel);
        setMode(chip, ModeConfig);
    }
    toggleErrorHold(chip);

    if (waitForBusRequest(chip) != PhaseMessageOut) {
        write8(chip, RegErrorStatusC, ErrorCDetailClear);
        write8(chip, RegBusEvents, BusHandshakeClear | BusEventParity);
        write8(chip, RegInterruptAck, InterruptScsi);
        recoverAdapter(chip, RecoverDetailNoMessageOut);
        return;
    }
    if (read8(chip, RegErrorStatusC) & ErrorCDataChannel) {
        write8(chip, RegErrorStatusC, ErrorCDataChannel);
        selectCurrentChannelMode(chip);
        if (!(read8(chip, RegFlushStatus) & BusIndexChannelFlag)) {
            recoverAdapter(chip, RecoverDetailNoChannel);
            return;
        }
        setMode(chip, ModeConfig);
        a |= ErrorCChannelStop;
    } else if (read8(chip, RegErrorStatusD) & ErrorCDataChannel) {
        a |= ErrorCChannelStop;
    }
    if (a & ErrorCClearChannel) {
        setMode(chip, ModeEnables);
        uint8_t const level = read8(chip, RegErrorLevel);
        setMode(chip, ModeConfig);
        if (level < ErrorLevelMin) {
            recoverAdapter(chip, RecoverDetailLevel);
            return;
        }
    }
    if (!(a & ErrorCChannelStop)) {
        if (a & ErrorCClearChannel)
            write8(chip, RegErrorStatusC, ErrorCClearChannel);
    } else {
        if (!r) {
            uint16_t const index = static_cast<uint16_t>(read8(chip, RegErrorIndexHigh) << 8
                                                         | read8(chip, RegErrorIndexLow));
            r = requestOfIndex(hw, index);
        }
        if (!r) {
            toggleErrorHold(chip);
            write8(chip, RegErrorStatusC, ErrorCChannelStop);
            write8(chip, RegBusEvents, BusHandshakeClear | BusEventParity);
            write8(chip, RegInterruptAck, InterruptScsi);
            recoverAdapter(chip, RecoverDetailOrphan);
            return;
        }
        write8(chip, RegErrorStatusC, ErrorCAbortClear);
        r->reason = ReasonAborting;
    }

    // INITIATOR DETECTED ERROR goes out.
    clearBits(chip, RegEnables57, Enables57Release);
    write8(chip, RegBusEvents, BusEventParity);
    write8(chip, RegInterruptAck, InterruptScsi);
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegScsiSignals, SignalsClearChannel);
    write8(chip, RegEnables4D, ErrorMessageNext);
    write8(chip, RegBusByte, Spi::MessageInitiatorError);
    if (!pollChip(chip, [&] { return !(read8(chip, RegBusSignals) & BusAcknowledge); })) {
        recoverAdapter(chip, RecoverDetailAcknowledge);
        return;
    }
    if (read8(chip, RegBusEvents) & BusEnded)
        return;
    bool const settled = pollChip(chip, [&] {
        return (read8(chip, RegEnables57) & Enables57Release) || read8(chip, RegBusState) == BusStateAfterMessage
            || (read8(chip, RegBusEvents) & BusEnded);
    });
    if (!settled)
        recoverAdapter(chip, RecoverDetailBusHeld);
}

void handleBusFree(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (read8(chip, RegErrorStatusF) & ErrorFBusFreeInTransfer) {
        setMode(chip, ModeConfig);
        setBits(chip, RegScsiSignals, SignalsBusFree);
        write8(chip, RegErrorStatusF, ErrorFBusFreeInTransfer);
        write8(chip, RegErrorStatusF, 0);
        write8(chip, RegBusEvents, BusEventBusFree);
        if (early(chip)) {
            uint8_t const low = read8(chip, RegBusIndexLow);
            uint8_t const high = read8(chip, RegBusIndexHigh);
            write8(chip, RegBusIndexCopy2Low, low);
            write8(chip, RegBusIndexCopy2High, high);
            write8(chip, RegBusIndexCopyLow, low);
            write8(chip, RegBusIndexCopyHigh, high);
            write8(chip, RegFlushControl, low);
            write8(chip, RegFlush5B, high);
        }
        if (hw.modeIndex == ModeLate) {
            write8(chip, RegEnables, SelectionArmed);
            write8(chip, RegScsiControl, SelectionArmed);
        }
        return;
    }
    if (readBack(chip)) {
        setMode(chip, ModeConfig);
        if (!(read8(chip, RegEnables57) & Enables57Release)) {
            write8(chip, RegBusEvents, BusEventBusFree);
            return;
        }
    }
    uint8_t const m = hw.savedModePointer;
    ModeRecord const& record = *hw.modeRecord;
    uint8_t const connected = read8(chip, RegEnables4D);
    if (connected & ChannelConnected) {
        uint8_t const c = (connected & ChannelConnectedOne) ? ModeChannel1 : ModeChannel0;
        r = requestOfMode(chip, c);
        write8(chip, RegIndex2High, LinkNoneHigh);
        write8(chip, RegIndexHigh, LinkNoneHigh);
        if (hw.modeIndex == ModeEarly) {
            uint8_t const state = read8(chip, RegModeScratchFE);
            if (state & ChannelStateAD)
                write8(chip, RegChannelClearAD, 0);
            if (state & ChannelStateDone)
                setBits(chip, RegDoneControl, DoneControlBusFree);
            write8(chip, RegModeScratchFE, state & ~ChannelStateBusFree);
        } else {
            setBits(chip, RegFlushControl, ChannelEndBusFree);
        }
        if (m == c)
            restartAt(chip, record.restartDataChannel);
    } else {
        r = requestOfMode(chip, ModeConfig);
        if (m != ModeConfig) {
            write8(chip, RegBusEvents, BusEventBusFree);
            recoverAdapter(chip, RecoverBusFreeNoChannel);
            return;
        }
        restartAt(chip, record.programStart);
    }
    setMode(chip, ModeConfig);
    write8(chip, RegBusEvents, BusEventBusFree);
    if (!r)
        return;
    withdraw(chip, r);
    hw.modeRecord->routines.releaseBusyEntry(chip, r);
    if (r->reason == ReasonAborting) {
        if ((hw.adapterFlags & adapterFlagHoldAfterAbort) && !(read8(chip, RegOptions3D) & Options3DErrorHold))
            setBits(chip, RegOptions3D, Options3DErrorHold);
    } else {
        r->reason = ReasonBusFree;
    }
    retireRequest(chip, r);
}

void handleErrorStatusC(Chip const& chip, IoRequest* r)
{
    if (!r) {
        write8(chip, RegErrorStatusC, ErrorCAbort);
        write8(chip, RegInterruptAck, InterruptScsi);
        recoverAdapter(chip, RecoverErrorCOrphan);
        return;
    }
    write8(chip, RegExpectedPhase, BusAttention);
    write8(chip, RegScsiSignals, SignalsClearChannel);
    if (waitForBusRequest(chip) != PhaseMessageOut) {
        recoverAdapter(chip, RecoverAbortNoMessageOut);
        return;
    }
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegScsiSignals, SignalsClearChannel);
    write8(chip, RegEnables4D, ErrorMessageNext);
    clearBits(chip, RegEnables57, Enables57Release);
    write8(chip, RegBusByte, abortMessage(r));
    if (!pollChip(chip, [&] { return (read8(chip, RegBusEvents) & BusEnded) != 0; }))
        recoverAdapter(chip, RecoverAbortBusHeld);
}

void handleErrorStatusF(Chip const& chip, IoRequest* r)
{
    write8(chip, RegScsiSignals, SignalsEndStatus);
    if (!r) {
        write8(chip, RegInterruptAck, InterruptScsi);
        recoverAdapter(chip, RecoverErrorFOrphan);
        return;
    }
    write8(chip, RegExpectedPhase, BusAttention);
    if (waitForBusRequest(chip) != PhaseMessageOut) {
        recoverAdapter(chip, RecoverErrorFNoMessageOut);
        return;
    }
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegBusByte, abortMessage(r));
}

void handleBreakpoint(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    ModeRoutines const& routines = hw.modeRecord->routines;
    uint16_t const flags = hw.stateFlags;
    if (!(flags & stateMatchArmed)) {
        routines.clearBreakpoint(chip);
    } else if (flags & stateAbortWatched) {
        routines.clearBreakpoint(chip);
        routines.setBreakpoint(chip, WatchAddress2);
    } else {
        uint8_t const t = targetId(r);
        if (t >= targetsMax) {
            routines.clearBreakpoint(chip);
            recoverAdapter(chip, RecoverBreakpointOrphan);
            return;
        }
        if (read8(chip, RegEnables4D) & TargetProfileBit)
            hw.targets[t].flags |= settingsProfileBit;
        else
            hw.targets[t].flags &= ~settingsProfileBit;
        routines.clearBreakpoint(chip);
    }
    if (!(flags & stateAbortWatched))
        return;
    hw.stateFlags &= ~stateAbortWatched;
    abortWatchedRequests(chip);
}

}
