#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320BusEvents.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320SequencerInterrupt.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint8_t busEventReset = BusResetSeen; // register 0x4C
constexpr uint8_t sequencerCodeHalted = CodeHalted;
constexpr uint16_t noHaltRegister = 0xFF;
// Recovery state of a request whose abort message block waits in the chip:
// its completion entry is not its end.
constexpr uint8_t recoveryAbortQueued = 5;
// Rounds of the completion phase in one call: each round needs entries the
// count did not expect, which a sane chip cannot post without end.
constexpr uint32_t completionRoundsMax = 16;

ModeRoutines const& routines(Chip const& chip)
{
    return chip.hw->modeRecord->routines;
}

bool running(uint8_t host)
{
    return !(host & HostPause);
}

uint16_t readPair(Chip const& chip, uint32_t low)
{
    return static_cast<uint16_t>(read8(chip, low + 1) << 8 | read8(chip, low));
}

// The request of the block a condition concerns: the block on the bus after
// a selection time-out, else the block of the mode that was active. Null for
// none.
IoRequest* exceptionRequest(Chip const& chip, uint8_t events)
{
    HwContext& hw = *chip.hw;
    if (events & BusEventSelectionTimeout) {
        uint16_t const index = readPair(chip, RegBusIndexLow);
        return hasIndex(index) ? requestAt(hw, index) : nullptr;
    }
    IoRequest* r = requestOfMode(chip, hw.savedModePointer);
    setMode(chip, ModeConfig);
    return r;
}

void finishCommand(Chip const& chip, IoRequest* r)
{
    TargetQueue& q = *queueOf(*chip.hw, r);
    routines(chip).returnDescriptor(chip, r);
    // A queue held only for a settings change lets its head go here: the
    // gates decide for it.
    bool const taskSetFull = r->scsiStatus == ScsiTaskSetFull && r->state != StateRequeue;
    if (!taskSetFull && q.freeze == FreezeSettings)
        thawTarget(q, FreezeSettings);
    queueFinished(chip, r);
}

void finishReset(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* t = targetOf(r);
    TargetSettings& s = hw.targets[t->target];
    uint8_t const host = read8(chip, RegHostControl);
    if (running(host))
        pauseSequencer(chip);
    if (s.set[SetChip].options & OptionUnits)
        retireSiblings(chip, r);
    resetTargetToAsync(chip, t->target);
    if (wideWanted(s) || synchronousWanted(s))
        scheduleRenegotiation(chip, t->target);
    else
        s.flags &= ~TargetFlagRenegotiate;
    if (running(host))
        writeHostControl(chip, host);
}

void orphanCompletion(Chip const& chip)
{
    uint8_t const host = read8(chip, RegHostControl);
    if (running(host) && (read8(chip, RegInterruptStatus) & InterruptExceptions))
        resetChipOnError(chip);
    if (running(host))
        pauseSequencer(chip);
    recoverAdapter(chip, RecoverOrphan);
    if (running(host))
        writeHostControl(chip, host);
}

// Returns the host control seen at the start.
uint8_t completionPhase(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t const host = read8(chip, RegHostControl);
    for (uint32_t round = 0; round < completionRoundsMax; ++round) {
        uint16_t index = 0;
        while (takeCompletion(hw, &index)) {
            IoRequest* r = requestAt(hw, index);
            if (!r) {
                orphanCompletion(chip);
                break;
            }
            if (r->recoveryState == recoveryAbortQueued) {
                --hw.newEntries;
                continue;
            }
            hw.requestByIndex[r->index] = nullptr;
            settleState(chip, r);
            if (r->function == FunctionCommand) {
                finishCommand(chip, r);
            } else {
                if (r->function == FunctionTargetReset || r->function == FunctionLunReset)
                    finishReset(chip, r);
                routines(chip).returnDescriptor(chip, r);
                finishSpecial(chip, r);
            }
            --hw.newEntries;
        }
        if (hw.newEntries == 0)
            break;
        write8(chip, RegInterruptAck, InterruptComplete);
        hw.newEntries = 0;
    }
    return host;
}

// Serves one condition after another until none is left; false when the
// sequencer must stay paused.
bool exceptionLoop(Chip const& chip, uint8_t bits)
{
    HwContext& hw = *chip.hw;
    ModeRecord const& record = *hw.modeRecord;
    bool const hasHalt = record.haltRegister != noHaltRegister;
    bool keepPaused = false;
    hw.savedModePointer = readModePointer(chip);
    for (uint32_t n = 0;;) {
        bits |= read8(chip, RegInterruptStatus);
        if (!(bits & InterruptExceptions))
            break;
        setModePointer(chip, ModeConfig);
        hw.hardwareState &= ~HardwareStateRestarted;
        if (++n > exceptionPassesMax) {
            recoverAdapter(chip, RecoverLoop);
            break;
        }
        if (bits == InterruptGone)
            break;
        if (bits & (InterruptDmaError | InterruptHostError)) {
            uint8_t const bit = (bits & InterruptDmaError) ? InterruptDmaError : InterruptHostError;
            hw.stateFlags |= stateExceptionRunning;
            hw.savedInterrupts = bits;
            if (bit == InterruptDmaError)
                handleBusMasterError(chip);
            else
                handleHostInterfaceError(chip);
            hw.stateFlags &= ~stateExceptionRunning;
            keepPaused = hw.savedInterrupts & bit;
            // Kept for the adapter check, which lets the sequencer go on.
            if (keepPaused)
                hw.heldInterrupts = bit;
            hw.savedInterrupts = 0;
            if (bit == InterruptHostError)
                write8(chip, RegInterruptAck, InterruptHostError);
            break;
        }
        if (bits & InterruptHardware) {
            if (hasHalt) {
                write8(chip, record.haltRegister, read8(chip, record.haltRegister) & ~record.haltMask);
                setProgramCounter(chip, readPair(chip, RegFaultAddressLow) + 1);
            }
            handleHardwareError(chip);
            break;
        }
        if (routines(chip).writeRegisters154And155)
            routines(chip).writeRegisters154And155(chip, hw.refresh[0]);
        if (routines(chip).writeRegisters156And157)
            routines(chip).writeRegisters156And157(chip, hw.refresh[1]);
        uint8_t const events = read8(chip, RegBusEvents);
        if (events & busEventReset) {
            handleBusReset(chip);
            if (hw.adapterFlags2 & Flag2BusStuck) {
                hw.adapterFlags2 &= ~Flag2BusStuck;
                break;
            }
            bits = 0;
            continue;
        }
        if (read8(chip, RegEnables) & resetSeenByChip) {
            handleResetSeen(chip);
            bits = 0;
            continue;
        }
        IoRequest* r = exceptionRequest(chip, events);
        if (bits & InterruptSequencer) {
            bits &= ~InterruptSequencer;
            if (hasHalt) {
                write8(chip, record.haltRegister, read8(chip, record.haltRegister) & ~record.haltMask);
                setProgramCounter(chip, readPair(chip, RegFaultAddressLow) + 1);
            }
            sequencerInterrupt(chip, r);
            write8(chip, RegInterruptAck, InterruptSequencer);
        } else if (bits & InterruptScsi) {
            bits &= ~InterruptScsi;
            handleScsiInterrupt(chip, r, events);
            write8(chip, RegInterruptAck, InterruptScsi);
        } else if (bits & InterruptBreakpoint) {
            bits &= ~InterruptBreakpoint;
            handleBreakpoint(chip, r);
            write8(chip, RegInterruptAck, InterruptBreakpoint);
        }
        if (hw.hardwareState & HardwareStateRestarted)
            bits = 0;
    }
    if (hw.modePointerCache != hw.savedModePointer)
        setModePointer(chip, hw.savedModePointer);
    return !keepPaused;
}

}

void resetChipOnError(Chip const& chip)
{
    bool const readBack = isReadBackChip(chip.hw->deviceId, chip.hw->revision);
    uint32_t command = 0;
    if (readBack) {
        command = pciRead32(chip, PciCommandOffset);
        pciWrite32(chip, PciCommandOffset, command);
    }
    write8(chip, RegHostControl, HostReset);
    chip.hw->modePointerCache = ModeReset;
    if (readBack) {
        delayUs(chip, sequencerWaitMicroseconds);
        setModePointer(chip, ModeEnables);
        write8(chip, RegHost107, host107Reset);
        setModePointer(chip, ModeConfig);
        pciWrite32(chip, PciCommandOffset, command);
    }
}

uint32_t handleIrq(ChipHandle handle)
{
    AdapterControlBlock* a = reinterpret_cast<AdapterControlBlock*>(handle);
    HwContext& hw = a->hw;
    Chip const chip = chipOf(a);
    uint8_t bits = hw.savedInterrupts;
    hw.savedInterrupts = 0;
    uint8_t host = 0;
    if (bits & InterruptComplete)
        host = completionPhase(chip);

    if (bits & InterruptExceptions) {
        if (running(read8(chip, RegHostControl))) {
            resetChipOnError(chip);
            recoverAdapter(chip, RecoverRunning);
            writeHostControl(chip, hw.savedHostControl & HostInterruptEnable);
            bits = 0;
        }
    }
    if (!(bits & InterruptExceptions) && ((host & HostPause) || (read8(chip, RegHostControl) & HostPause))
        && isLateRevision(hw.deviceId, hw.revision)) {
        ModeRecord const& record = *hw.modeRecord;
        if (record.haltRegister != noHaltRegister && (read8(chip, record.haltRegister) & record.haltMask)) {
            uint8_t const code = read8(chip, RegSequencerCode);
            hw.savedHostControl = read8(chip, RegHostControl);
            bits |= code == sequencerCodeHalted ? uint8_t(InterruptHardware) : uint8_t(InterruptSequencer);
        }
        if (readPair(chip, RegMatchLow) + 2 == readPair(chip, RegProgramCounterLow)) {
            hw.savedHostControl = read8(chip, RegHostControl);
            bits |= InterruptBreakpoint;
        }
    }
    if (bits & InterruptExceptions) {
        if (exceptionLoop(chip, bits))
            writeHostControl(chip, hw.savedHostControl & HostInterruptEnable);
    }

    flushRegisters(chip);
    reportFinished(chip);
    return 0;
}

}
