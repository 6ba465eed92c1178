#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"

namespace U320 {

namespace {

constexpr uint32_t windowBytes = 0x200;
constexpr uint32_t handleBytes = 0x100;
constexpr uint16_t adapterFlagBreakpoints = 0x0800;
constexpr uint8_t earlyOptionMax = 3;

void writeMatch(Chip const& chip, uint32_t address)
{
    write8(chip, RegMatchLow, static_cast<uint8_t>(address >> 2));
    write8(chip, RegMatchHigh, static_cast<uint8_t>(address >> 10));
}

bool isRunning(uint8_t host)
{
    return !(host & HostPause);
}

}

uint32_t busAddress(Chip const& chip, void* address)
{
    return chip.callbacks->GetBusAddress(chip.hw->context, 1, address);
}

void addBusOffset(Chip const& chip, uint32_t* bus, uint32_t n)
{
    chip.callbacks->AddBusOffset(bus, n);
}

uint32_t readSettingsFromModule(Chip const& chip, void* buffer, uint32_t length)
{
    // A module without the hook keeps no settings.
    if (!chip.callbacks->ReadSettingsHook)
        return 1;
    return chip.callbacks->ReadSettingsHook(chip.hw->context, buffer, 0u, length);
}

void delayUs(Chip const& chip, uint32_t microseconds)
{
    chip.callbacks->DelayMicroseconds(chip.hw->context, microseconds);
}

uint32_t pciRead32(Chip const& chip, uint8_t offset)
{
    return chip.callbacks->PciRead32(chip.hw->context, offset);
}

void pciWrite32(Chip const& chip, uint8_t offset, uint32_t value)
{
    chip.callbacks->PciWrite32(chip.hw->context, offset, value);
}

void flushRegisters(Chip const& chip)
{
    RegisterAccess const& a = *chip.access;
    if (!a.RegisterWindowHook)
        return;
    if (a.kind == AccessMemory) {
        a.RegisterWindowHook(a.handle1, 0, windowBytes);
    } else {
        a.RegisterWindowHook(a.handle1, 0, handleBytes);
        a.RegisterWindowHook(a.handle2, 0, handleBytes);
    }
}

uint8_t unpauseSequencer(Chip const& chip)
{
    return writeHostControl(chip, read8(chip, RegHostControl) & ~HostPause);
}

void setMode(Chip const& chip, uint8_t mode)
{
    if (chip.hw->modePointerCache != mode)
        setModePointer(chip, mode);
}

PausedMode::PausedMode(Chip const& chip, uint8_t mode)
    : chip_(chip)
    , host_(read8(chip, RegHostControl))
{
    if (isRunning(host_))
        pauseSequencer(chip);
    mode_ = readModePointer(chip);
    setMode(chip, mode);
}

void PausedMode::restore()
{
    if (restored_)
        return;
    restored_ = true;
    setMode(chip_, mode_);
    if (isRunning(host_))
        writeHostControl(chip_, host_);
}

InMode::InMode(Chip const& chip, uint8_t mode)
    : chip_(chip)
    , mode_(readModePointer(chip))
{
    setMode(chip, mode);
}

InMode::~InMode()
{
    setMode(chip_, mode_);
}

uint32_t timerTicks(uint32_t microseconds)
{
    return (microseconds + timerTickMicroseconds - 1) / timerTickMicroseconds;
}

void chipTimerWait(Chip const& chip, uint32_t ticks)
{
    if (ticks == 0)
        return;
    uint8_t const host = read8(chip, RegHostControl);
    if (isRunning(host))
        pauseSequencer(chip);
    while (ticks != 0) {
        uint32_t const chunk = ticks < timerChunkMax ? ticks : timerChunkMax;
        ticks -= chunk;
        write8(chip, RegTimerSetup, TimerSetup);
        write8(chip, RegInterruptAck, InterruptTimer);
        write8(chip, RegTimerCountLow, static_cast<uint8_t>(chunk));
        write8(chip, RegTimerCountHigh, static_cast<uint8_t>(chunk >> 8));
        write8(chip, RegTimerControl, (read8(chip, RegTimerControl) & TimerKeep) | TimerStart);
        // Bounded at twice the chunk's time and a margin, in polls and on the
        // clock: a timer that never ends is left alone.
        uint32_t const polls = chunk * 2 * timerTickMicroseconds / sequencerWaitMicroseconds + sequencerWaitDelays;
        uint32_t const milliseconds = chunk * 2 * timerTickMicroseconds / MicrosecondsPerMillisecond + ChipWaitMs;
        for (PollLimit limit(polls, milliseconds);
             !(read8(chip, RegInterruptStatus) & InterruptTimer) && limit.another();)
            delayUs(chip, sequencerWaitMicroseconds);
    }
    write8(chip, RegInterruptAck, InterruptTimer);
    if (isRunning(host))
        writeHostControl(chip, host);
}

void waitMicroseconds(Chip const& chip, uint32_t microseconds)
{
    chipTimerWait(chip, timerTicks(microseconds));
}

uint32_t readRegister32(Chip const& chip, uint32_t reg)
{
    uint32_t v = 0;
    for (uint32_t i = 4; i-- > 0;)
        v = v << 8 | read8(chip, reg + i);
    return v;
}

uint8_t busAddressDiffers(uint32_t a, uint32_t b)
{
    return a == b ? 0 : 1;
}

uint8_t stopDataChannel(Chip const& chip, uint8_t mode)
{
    setMode(chip, mode);
    uint8_t r = read8(chip, RegChannelControl);
    if (r & ChannelEnableData) {
        write8(chip, RegChannelControl, r & ~ChannelEnableData);
        for (PollLimit limit(channelFirstStops); limit.another();) {
            r = read8(chip, RegChannelControl);
            if (!(r & ChannelEnableData))
                break;
            write8(chip, RegChannelControl, r & ~ChannelEnableData);
            delayUs(chip, sequencerWaitMicroseconds);
        }
    }
    constexpr uint8_t both = ChannelEnableData | ChannelEnableTransfer;
    r = read8(chip, RegChannelControl);
    if (r & both) {
        write8(chip, RegChannelControl, r & ~both);
        for (PollLimit limit(sequencerWaitDelays); limit.another();) {
            r = read8(chip, RegChannelControl);
            if (!(r & ChannelEnableTransfer))
                break;
            write8(chip, RegChannelControl, r & ~both);
            if (read8(chip, RegChannelStatus) & ChannelDone)
                return 0;
            delayUs(chip, sequencerWaitMicroseconds);
        }
    }
    return read8(chip, RegChannelControl) & both;
}

uint8_t stopBothChannels(Chip const& chip)
{
    uint8_t const m = readModePointer(chip);
    setMode(chip, ModeConfig);
    write8(chip, RegScsiControl, 0);
    write8(chip, RegScsiControl2, 0);
    uint8_t v = read8(chip, RegCurrentChannel);
    bool failed = false;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        if (v & 1) {
            failed |= stopDataChannel(chip, ModeChannel0) != 0;
            v &= ~1;
        } else {
            failed |= stopDataChannel(chip, ModeChannel1) != 0;
            v |= 1;
        }
        if (pass == 0) {
            setMode(chip, ModeConfig);
            write8(chip, RegCurrentChannel, v);
        }
    }
    setMode(chip, m);
    return failed ? 1 : 0;
}

void selectCurrentChannelMode(Chip const& chip)
{
    setMode(chip, (read8(chip, RegCurrentChannel) & 1) ? ModeChannel1 : ModeChannel0);
}

void flushDataChannel(Chip const& chip, uint8_t mode)
{
    setMode(chip, mode);
    write8(chip, RegFlushControl, read8(chip, RegFlushControl) | FlushBits);
    // Bounded here: a channel that never reports the flush is left as it is.
    pollChip(chip, [&] { return (read8(chip, RegFlushStatus) & FlushBits) == FlushBits; });
}

uint8_t drainDataChannel(Chip const& chip, IoRequest* r, uint8_t mode)
{
    flushDataChannel(chip, mode);
    if (read8(chip, RegSequencerCode) == ChannelIdle)
        return 1;
    write8(chip, RegChannelControl, ChannelDrain);
    if (pollChip(chip, [&] { return (read8(chip, RegChannelDrain) & ChannelDrained) != 0; }))
        return 1;
    r->residual = 0;
    r->reason = ReasonResidual;
    retireRequest(chip, r);
    recoverAdapter(chip, recoverDrainTimeout);
    return 0;
}

void enableRegister4BEvent(Chip const& chip)
{
    InMode in(chip, ModeEnables);
    write8(chip, RegEnables, read8(chip, RegEnables) | Enable4BEvent);
}

void applyOption3D(Chip const& chip)
{
    InMode in(chip, ModeConfig);
    uint8_t const v = read8(chip, RegOptions3D) & ~Option3DField;
    uint8_t field = (chip.hw->adapterFlags >> 9) & 3;
    if (isEarlyRevision(chip.hw->deviceId, chip.hw->revision) && field != earlyOptionMax)
        ++field;
    write8(chip, RegOptions3D, v | static_cast<uint8_t>(field << Option3DShift));
}

void clearRegisterAD(Chip const& chip)
{
    InMode in(chip, ModeChannel2);
    constexpr uint8_t modes[] = { ModeChannel2, ModeChannel0, ModeChannel1 };
    for (uint8_t mode : modes) {
        setMode(chip, mode);
        write8(chip, RegChannelClearAD, 0);
    }
}

void clearRegisters80To83(Chip const& chip)
{
    InMode in(chip, ModeChannel0);
    constexpr uint8_t modes[] = { ModeChannel0, ModeChannel1, ModeChannel2 };
    for (uint8_t mode : modes) {
        setMode(chip, mode);
        for (uint32_t i = 0; i < 4; ++i)
            write8(chip, RegChannelClear80 + i, 0);
    }
}

uint16_t rewriteRegister10(Chip const& chip)
{
    InMode in(chip, ModeChannel2);
    uint8_t const low = read8(chip, RegCounterLow);
    uint8_t const high = read8(chip, RegCounterHigh);
    write8(chip, RegCounterLow, low);
    write8(chip, RegCounterHigh, high);
    return static_cast<uint16_t>(high << 8 | low);
}

void setBreakpoint(Chip const& chip, uint8_t which)
{
    uint8_t const host = read8(chip, RegHostControl);
    if (isRunning(host))
        pauseSequencer(chip);
    ModeRecord const& record = *chip.hw->modeRecord;
    if (which & WatchAddress1)
        writeMatch(chip, record.watchAddress1);
    else if (which & WatchAddress2)
        writeMatch(chip, record.watchAddress2);
    write8(chip, RegSequencerControl, read8(chip, RegSequencerControl) | SequencerMatchEnable);
    if (isRunning(host))
        writeHostControl(chip, host);
}

void clearBreakpoint(Chip const& chip)
{
    write8(chip, RegMatchLow, 0);
    write8(chip, RegMatchHigh, MatchOff);
    write8(chip, RegSequencerControl, read8(chip, RegSequencerControl) & ~SequencerMatchEnable);
}

void armBreakpoint(Chip const& chip)
{
    if (!(chip.hw->adapterFlags & adapterFlagBreakpoints))
        return;
    chip.hw->stateFlags |= stateMatchArmed;
    chip.hw->modeRecord->routines.setBreakpoint(chip, WatchAddress2);
}

void disarmBreakpoint(Chip const& chip)
{
    if (!(chip.hw->adapterFlags & adapterFlagBreakpoints))
        return;
    chip.hw->stateFlags &= ~stateMatchArmed;
    uint8_t const host = read8(chip, RegHostControl);
    if (isRunning(host))
        pauseSequencer(chip);
    chip.hw->modeRecord->routines.clearBreakpoint(chip);
    if (isRunning(host))
        writeHostControl(chip, host);
}

void disableInterrupts(Chip const& chip)
{
    uint8_t const host = read8(chip, RegHostControl);
    uint8_t const off = isReadBackChip(chip.hw->deviceId, chip.hw->revision) ? HostInterruptEnable | HostReset
                                                                             : HostInterruptEnable;
    writeHostControl(chip, host & ~off);
    flushRegisters(chip);
}

void enableInterrupts(Chip const& chip)
{
    uint8_t host = read8(chip, RegHostControl);
    if (isReadBackChip(chip.hw->deviceId, chip.hw->revision))
        host &= ~HostReset;
    writeHostControl(chip, host | HostInterruptEnable);
    flushRegisters(chip);
}

uint8_t pollInterruptStatus(Chip const& chip)
{
    return read8(chip, RegInterruptStatus) & interruptPollMask;
}

}
