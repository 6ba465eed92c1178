#include "drivers/scsi/u320/U320Recovery.h"
#include "drivers/common/DriverLog.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

ModeRoutines const& routines(Chip const& chip)
{
    return chip.hw->modeRecord->routines;
}

void restartAtStart(Chip const& chip)
{
    restartAt(chip, chip.hw->modeRecord->programStart);
}

void waitSettle(Chip const& chip)
{
    chipTimerWait(chip, timerTicks(chip.hw->settleMilliseconds * 1000));
}

// A bus that does not settle after the reset is reported with the next event.
void resetBusNoting(Chip const& chip)
{
    if (resetScsiBus(chip) != 0)
        chip.hw->adapterFlags2 |= Flag2BusStuck;
}

void restoreMode(Chip const& chip, uint8_t m)
{
    if (chip.hw->modePointerCache != m)
        setModePointer(chip, m);
}

// The queues set up anew: no completion entry of the old queue is counted.
void newQueues(Chip const& chip)
{
    routines(chip).initSequencerQueues(chip);
    chip.hw->newEntries = 0;
}

// The request of the block the interrupted mode worked on; null when none.
IoRequest* savedModeRequest(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    setMode(chip, hw.savedModePointer);
    uint16_t const index = static_cast<uint16_t>(read8(chip, RegIndexHigh) << 8 | read8(chip, RegIndexLow));
    if (!hasIndex(index) || index >= hw.controlBlocks || !hw.requestByIndex)
        return nullptr;
    return hw.requestByIndex[index];
}

// A host-side error: the bus reset, every request ended, the one the chip
// worked on marked, the module told. The sequencer stays paused.
void endAfterHostError(Chip const& chip, IoRequest* r, uint8_t reason, uint8_t event)
{
    adapterEvent(chip, EventHold);
    resetBusNoting(chip);
    waitSettle(chip);
    if (r)
        r->reason = ReasonKeptByFinishAll;
    routines(chip).finishAllRequests(chip, reason);
    adapterEvent(chip, event);
    adapterEvent(chip, EventRelease);
}

// The modes whose DMA status a hardware error clears.
constexpr uint8_t dmaErrorModes[] = { ModeChannel0, ModeChannel1, ModeChannel2, ModeConfig };

}

void recoverAdapter(Chip const& chip, uint8_t reason)
{
    DriverLog::hex("u320: adapter recovery, reason ", reason);
    uint8_t const m = readModePointer(chip);
    setMode(chip, ModeConfig);
    if (read8(chip, RegBusEvents) & BusResetSeen) {
        handleBusReset(chip);
    } else if ((read8(chip, RegInterruptStatus) & InterruptScsi) && (read8(chip, RegBusEvents) & BusEventBusFree)) {
        // The target left the bus: the sequencer starts over, nothing ends.
        restartAtStart(chip);
    } else {
        adapterEvent(chip, EventHold);
        resetBusNoting(chip);
        waitSettle(chip);
        reinitChip(chip);
        routines(chip).finishAllRequests(chip, ReasonAdapterEvent3);
        newQueues(chip);
        restartAtStart(chip);
        write8(chip, RegInterruptAck, InterruptSequencer | InterruptScsi);
        flushRegisters(chip);
        adapterEvent(chip, EventAdapterReset);
        adapterEvent(chip, EventRelease);
    }
    restoreMode(chip, m);
}

void handleBusReset(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    setMode(chip, ModeConfig);
    // A reset that never ends is taken as ended.
    for (PollLimit limit(sequencerWaitDelays); (read8(chip, RegBusEvents) & BusResetSeen) && limit.another();) {
        write8(chip, RegBusEvents, BusResetSeen);
        delayUs(chip, sequencerWaitMicroseconds);
    }
    adapterEvent(chip, EventHold);
    stopBothChannels(chip);
    setMode(chip, ModeConfig);
    if ((read8(chip, RegScsiControl) & SelectionArmed) && (read8(chip, RegEnables) & ResetEventsAfterBusReset))
        resetScsiBus(chip);
    reinitChip(chip);
    routines(chip).finishAllRequests(chip, ReasonAdapterEvent1);
    newQueues(chip);
    if (checkBusStuck(chip) == 1 && resetScsiBus(chip) != 0) {
        hw.adapterFlags2 |= Flag2BusStuck;
        reinitChip(chip);
        newQueues(chip);
    }
    waitBusQuiet(chip);
    if (!(hw.adapterFlags2 & Flag2BusStuck))
        waitBusQuiet(chip);
    restartAtStart(chip);
    flushRegisters(chip);
    setMode(chip, ModeConfig);
    bool const stillStuck = (hw.adapterFlags2 & Flag2BusStuck) && (read8(chip, RegBusEvents) & BusResetSeen);
    adapterEvent(chip, EventBusReset);
    // The module heard of it (event type 13); the bit stays for the next recovery.
    if (stillStuck)
        hw.adapterFlags2 |= Flag2BusStuck;
    adapterEvent(chip, EventRelease);
}

void retireRequest(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (hasIndex(r->index) && r->index < hw.controlBlocks && hw.requestByIndex[r->index] == r)
        hw.requestByIndex[r->index] = nullptr;
    settleState(chip, r);
    ModeRoutines const& rs = routines(chip);
    if (r->function == FunctionCommand) {
        if (rs.returnDescriptor)
            rs.returnDescriptor(chip, r);
        queueFinished(chip, r);
        return;
    }
    if (r->function == FunctionTargetReset) {
        TargetHwRecord const* t = targetOf(r);
        uint8_t const host = read8(chip, RegHostControl);
        bool const running = !(host & HostPause);
        if (running)
            pauseSequencer(chip);
        if (t && t->target < targetsMax) {
            TargetSettings& s = hw.targets[t->target];
            // A packetized target dropped its other requests with the reset.
            if (s.set[SetChip].options & OptionUnits)
                retireSiblings(chip, r);
            resetTargetToAsync(chip, t->target);
            if (wideWanted(s) || synchronousWanted(s))
                scheduleRenegotiation(chip, t->target);
            else
                s.flags &= ~TargetFlagRenegotiate;
        }
        if (running)
            writeHostControl(chip, host);
        if (rs.returnDescriptor)
            rs.returnDescriptor(chip, r);
    }
    finishSpecial(chip, r);
}

void handleHardwareError(Chip const& chip)
{
    write8(chip, RegHardwareError, HardwareErrorSelect);
    uint8_t const e = read8(chip, RegHardwareError);
    if (e & HardwareErrorProgram) {
        write8(chip, RegSequencerControl, read8(chip, RegSequencerControl) | SequencerControlAck);
        write8(chip, RegHardwareError, HardwareErrorProgram);
        write8(chip, RegSequencerControl, read8(chip, RegSequencerControl) & ~SequencerControlAck);
    }
    if (e & HardwareErrorDma) {
        uint8_t const m = readModePointer(chip);
        for (uint8_t mode : dmaErrorModes) {
            setMode(chip, mode);
            write8(chip, RegDmaErrors, DmaErrorClear);
            if (mode == ModeChannel1)
                write8(chip, RegChannelErrors, DmaErrorClear);
        }
        setMode(chip, m);
        write8(chip, RegHardwareError, HardwareErrorDma);
    }
    recoverAdapter(chip, RecoverHardwareError);
    if (e & HardwareErrorProgram) {
        if (routines(chip).loadModeProgram(chip) != 0)
            DriverLog::line("u320: the sequencer program did not load again");
        restartAtProgramStart(chip);
    }
}

void handleHostInterfaceError(Chip const& chip)
{
    uint8_t const m = readModePointer(chip);
    IoRequest* r = savedModeRequest(chip);
    setMode(chip, ModeEnables);
    read8(chip, RegHostErrors19B);
    uint8_t const a = read8(chip, RegHostErrors19A);
    uint8_t const d = collectDmaErrors(chip);
    uint8_t const c = read8(chip, RegHostErrors19D);
    if ((a & HostErrors19A) || (d & DmaErrorsHostInterface) || (c & HostErrors19D))
        endAfterHostError(chip, r, ReasonAdapterEvent11, EventAdapterError11);
    restoreMode(chip, m);
}

void handleBusMasterError(Chip const& chip)
{
    uint8_t const m = readModePointer(chip);
    IoRequest* r = savedModeRequest(chip);
    setMode(chip, ModeEnables);
    uint8_t const a = read8(chip, RegHost107);
    uint8_t const b = read8(chip, RegMasterErrorDetail);
    uint8_t event = EventAdapterError10;
    uint8_t reason = ReasonAdapterEvent10;
    if ((b & MasterDetailHostSide) != MasterDetailHostSide && (a & Host107MasterError)) {
        uint8_t const d = collectDmaErrors(chip);
        if (d & DmaErrorsAdapter) {
            event = EventAdapterError11;
            reason = ReasonAdapterEvent11;
        }
    }
    // Each error register, when set, after the channels it names stopped.
    for (DmaEngine const& e : dmaEngines) {
        uint8_t const v = read8(chip, e.status);
        if (v == 0)
            continue;
        if (v & MasterErrorChannelBits)
            for (uint32_t k = 0; k < e.stopCount; ++k)
                stopEngine(chip, e.stops[k].mode, e.stops[k].reg);
        setMode(chip, ModeEnables);
        write8(chip, e.status, v);
    }
    for (uint32_t reg : dmaStatusOthers)
        if (uint8_t const v = read8(chip, reg))
            write8(chip, reg, v);
    endAfterHostError(chip, r, reason, event);
    restoreMode(chip, m);
}

}
