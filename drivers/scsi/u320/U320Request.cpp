#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Start.h"

namespace U320 {

namespace {

constexpr uint8_t abortReason = ReasonAborted;
constexpr uint8_t channelOddByte = 0x01; // register 0x18F
constexpr uint32_t countMask = 0xFFFFFF;

ModeRoutines const& routines(Chip const& chip)
{
    return chip.hw->modeRecord->routines;
}

IoRequest* inTable(HwContext const& hw, uint32_t i)
{
    return hw.requestByIndex[i];
}

}

void setProgramCounter(Chip const& chip, uint16_t instruction)
{
    write8(chip, RegProgramCounterLow, static_cast<uint8_t>(instruction));
    write8(chip, RegProgramCounterHigh, static_cast<uint8_t>(instruction >> 8));
}

void restartAt(Chip const& chip, uint32_t byteAddress)
{
    write8(chip, RegProgramCounterLow, static_cast<uint8_t>(byteAddress >> 2));
    write8(chip, RegProgramCounterHigh, static_cast<uint8_t>(byteAddress >> 10));
}

void startRequest(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    hw.requestByIndex[r->index] = r;
    if (routines(chip).takeDescriptor)
        routines(chip).takeDescriptor(chip, r);
    routines(chip).deliverRequest(chip, r);
    flushRegisters(chip);
}

void specialFunction(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    switch (r->function) {
    case FunctionAbort:
        abortRequest(chip, r);
        break;
    case FunctionBusReset:
        busResetFunction(chip, r);
        finishSpecial(chip, r);
        break;
    case FunctionTargetReset:
    case FunctionLunReset:
        routines(chip).deliverResetBlock(chip, r);
        break;
    case FunctionAdapterCheck:
        // The interrupt entry has let go of the error's bit by now: it is
        // held for this check.
        hw.savedInterrupts |= hw.heldInterrupts;
        hw.heldInterrupts = 0;
        if (hw.savedInterrupts & hostErrorBits)
            restartSequencer(chip);
        r->state = StateDone;
        finishSpecial(chip, r);
        break;
    case FunctionTargetClear:
        clearTarget(chip, r);
        break;
    default:
        break;
    }
    flushRegisters(chip);
}

void abortRequest(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    IoRequest* v = static_cast<IoRequest*>(r->subject);
    bool found = false;
    for (uint32_t i = 0; i < hw.controlBlocks && !found; ++i)
        found = inTable(hw, i) == v;
    if (found) {
        routines(chip).deferAbortToWatch(chip, v, abortReason);
        if (v->recoveryState == RecoveryCompleted) {
            r->state = StateAdapterDone;
            r->reason = ReasonAbortAlreadyDone;
        } else {
            r->state = StateNotStarted;
            r->reason = ReasonAbortDeferred;
        }
    } else {
        r->state = StateAdapterDone;
        r->reason = ReasonAbortNotFound;
    }
    finishSpecial(chip, r);
}

void clearTarget(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* subject = static_cast<TargetHwRecord const*>(r->subject);
    for (uint32_t i = 0; i < hw.controlBlocks; ++i) {
        IoRequest* q = inTable(hw, i);
        if (!q)
            continue;
        TargetHwRecord const* t = targetOf(q);
        if (t && t->hw == subject->hw && t->target == subject->target)
            routines(chip).deferAbortToWatch(chip, q, abortReason);
    }
    r->state = StateDone;
    finishSpecial(chip, r);
}

void restartSequencer(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t const host = read8(chip, RegHostControl);
    if (!(host & HostPause))
        pauseSequencer(chip);
    uint8_t const m = readModePointer(chip);
    if (hw.adapterFlags & FlagAlways) {
        setModePointer(chip, ModeEnables);
        if (hw.savedInterrupts & InterruptDmaError) {
            write8(chip, RegHost107, read8(chip, RegHost107));
        } else if (hw.savedInterrupts & InterruptHostError) {
            if (read8(chip, RegHostErrors19B) & HostErrors19B)
                write8(chip, RegHostErrors19B, HostErrors19B);
            if (read8(chip, RegHostErrors19A) & HostErrors19A)
                write8(chip, RegHostErrors19A, HostErrors19A);
            if (read8(chip, RegHostErrors19D) & HostErrors19D)
                write8(chip, RegHostErrors19D, HostErrors19D);
        }
        write8(chip, RegInterruptAck, InterruptHostError);
    }
    reinitChip(chip);
    routines(chip).initSequencerQueues(chip);
    restartAt(chip, hw.modeRecord->programStart);
    setModePointer(chip, m);
    if (hw.savedInterrupts & InterruptDmaError)
        hw.savedInterrupts &= ~InterruptDmaError;
    else if (hw.savedInterrupts & InterruptHostError)
        hw.savedInterrupts &= ~InterruptHostError;
    if (!(hw.stateFlags & stateExceptionRunning)) {
        writeHostControl(chip, host & ~HostPause);
        flushRegisters(chip);
    }
}

uint32_t adapterIdle(HwContext const& hw)
{
    for (uint32_t i = 0; i < hw.controlBlocks; ++i)
        if (inTable(hw, i))
            return 0;
    return 1;
}

uint32_t adapterIdleCode(HwContext const& hw)
{
    return adapterIdle(hw) ? AdapterIdleCode : AdapterBusyCode;
}

void setupControlBlockArea(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    hw.controlBlockBus = busAddress(chip, hw.controlBlockMemory);
    hw.controlBlockAreaBytes = hw.controlBlocks * hw.modeRecord->controlBlockBytes;
}

void takeDescriptor(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    Descriptor* d = hw.freeHead;
    r->descriptor = d;
    hw.freeHead = d->next;
    d->index = r->index;
}

void returnDescriptor(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    Descriptor* d = r->descriptor;
    if (!d)
        return;
    hw.freeTail->next = d;
    hw.freeTail = d;
    d->index = descriptorFree;
}

void adjustResidue(Chip const& chip, IoRequest* r, uint8_t count)
{
    HwContext& hw = *chip.hw;
    uint8_t const m = readModePointer(chip);
    setModePointer(chip, hw.savedModePointer);
    if (read8(chip, RegChannelFlags) & channelOddByte) {
        if (transferLengthEven(chip, r) == 1 && r->reason != ReasonResidual) {
            r->residual = count;
            r->reason = ReasonResidual;
            r->state = StateAdapterDone;
            r->scsiStatus = ScsiGood;
        }
    } else {
        uint32_t left = 0;
        for (uint32_t i = 3; i > 0; --i)
            left = left << 8 | read8(chip, RegChannelCount + i - 1);
        left = (left + count) & countMask;
        for (uint32_t i = 0; i < 3; ++i)
            write8(chip, RegChannelCount + i, static_cast<uint8_t>(left >> (8 * i)));
    }
    setModePointer(chip, m);
}

uint8_t transferLengthEven(Chip const&, IoRequest* r)
{
    IoBlockView block(r->ioBlock, u320Layout.ioBlock);
    DataListElement const* e = reinterpret_cast<DataListElement const*>(block.get(IoField::DataListVirtual));
    // The list ends at its last mark, and never past the memory it lies in.
    uint32_t elements = dataListWalkMax;
    uint32_t const listElements = block.get(IoField::DataListLength) / sizeof(DataListElement);
    if (listElements < elements)
        elements = listElements;
    uint32_t odd = 0;
    for (uint32_t i = 0; e && i < elements; ++i) {
        if (e[i].byteCount & 1)
            ++odd;
        if (e[i].byteCount & dataListLast)
            break;
    }
    return odd % 2 == 0 ? 1 : 0;
}

void writeRegisters154And155(Chip const& chip, uint8_t value)
{
    write8(chip, RegRefresh154, value);
    write8(chip, RegRefresh154 + 1, value);
}

void writeRegisters156And157(Chip const& chip, uint8_t value)
{
    write8(chip, RegRefresh156, value);
    write8(chip, RegRefresh156 + 1, value);
}

}
