#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/common/Deadline.h"
#include "drivers/scsi/chiplayer/AdapterEntries.h"
#include "drivers/scsi/chiplayer/SequencerProgram.h"

namespace U160 {

using namespace ChipLayer;

namespace {

constexpr uint8_t scratchHighStart = 0x40;
constexpr uint8_t breakMask = 2; // the break the sequencer event uses
constexpr ChipLayer::SequencerPorts programPorts = { RegSequencerControl,    RegSequencerProgram,
                                                     RegSequencerAddressLow, RegSequencerAddressHigh,
                                                     SequencerLoad,          SequencerLoadRelease };

// Waits for the pause bit to take the state `value` asks for; true on time-out.
bool waitHostControl(Hw* hw, uint8_t value)
{
    if (value & HostPause) {
        bool const stood = pollFor(hw, pollMax, [hw] { return sequencerPaused(hw); });
        if (hw->variantTable && hw->variantTable->pauseFlushRead)
            hw->variantTable->pauseFlushRead(hw);
        return !stood;
    }
    // Running, or stopped again for an interrupt.
    return !pollFor(hw, pollMax,
                    [hw] { return !sequencerPaused(hw) || (hw->read(RegInterruptStatus) & InterruptCauses) != 0; });
}

}

void delayMicroseconds(Hw* hw, uint32_t microseconds)
{
    AdapterBlock* a = adapterOf(hw);
    if (a->callbacks.DelayMicroseconds)
        a->callbacks.DelayMicroseconds(a->moduleContext, microseconds);
}

void delayFiveMicroseconds(Hw* hw)
{
    delayMicroseconds(hw, pollMicroseconds);
}

uint32_t adapterFunction(Hw* hw)
{
    return adapterOf(hw)->adapterLocation[LocationFunction];
}

uint32_t adapterDevice(Hw* hw)
{
    return adapterOf(hw)->adapterLocation[LocationDevice];
}

bool sequencerPaused(Hw* hw)
{
    return hw->read(RegHostControl) & HostPause;
}

void pauseSequencer(Hw* hw)
{
    setHostControl(hw, uint8_t(hw->read(RegHostControl) | HostPause));
}

void unpauseSequencer(Hw* hw)
{
    setHostControl(hw, uint8_t(hw->read(RegHostControl) & ~HostPause));
}

bool setHostControl(Hw* hw, uint8_t value)
{
    if ((hw->chipFlags & ChGuardedPause) && !(value & HostPause)) {
        if (!sequencerPaused(hw)) {
            hw->write(RegHostControl, uint8_t(hw->read(RegHostControl) | HostPause));
            if (!pollFor(hw, pollMax, [hw] { return sequencerPaused(hw); }))
                return true;
        }
        if (hw->read(RegInterruptStatus) & InterruptCauses)
            value |= HostPause; // the interrupt handler finds the sequencer stopped
    }
    hw->write(RegHostControl, value);
    return waitHostControl(hw, value);
}

bool pauseIfRunning(Hw* hw, uint8_t* control)
{
    *control = hw->read(RegHostControl);
    if (*control & HostPause)
        return false;
    pauseSequencer(hw);
    return true;
}

void restoreRunState(Hw* hw, bool pausedHere, uint8_t control)
{
    if (pausedHere)
        setHostControl(hw, control);
}

uint8_t readInterruptStatusPaused(RegisterAccess const& access)
{
    uint8_t const control = access.read(RegHostControl);
    if (control & HostPause)
        return access.read(RegInterruptStatus);
    access.write(RegHostControl, uint8_t(control | HostPause));
    for (PollLimit limit(pollMax); !(access.read(RegHostControl) & HostPause) && limit.another();) {}
    uint8_t const status = access.read(RegInterruptStatus);
    bool const pending = status != InterruptGone && (status & InterruptCauses);
    access.write(RegHostControl, pending ? uint8_t(control | HostPause) : control);
    return status;
}

uint8_t readInterruptStatus(Hw* hw)
{
    if (!(hw->chipFlags & ChPausedStatus))
        return hw->read(RegInterruptStatus);
    return readInterruptStatusPaused(*hw->registerAccess);
}

uint8_t interruptStatusLow(Hw* hw)
{
    uint8_t const status = (hw->chipFlags & ChPausedStatus) ? readInterruptStatusPaused(*hw->registerAccess)
                                                            : hw->read(RegInterruptStatus);
    return status & InterruptLow;
}

uint8_t waitForRequest(Hw* hw)
{
    for (PollLimit attempts(requestAttemptsMax); attempts.another();) {
        pollFor(hw, pollMax, [hw] { return !(hw->read(RegBusSignals) & SignalAck); });
        uint8_t event = 0;
        bool const request = pollFor(hw, pollMax, [hw, &event] {
            event = hw->read(RegScsiEvent);
            return (event & (ScsiRequest | ScsiBusGone)) != 0;
        });
        if (!request || (event & ScsiBusGone))
            return InterruptGone;
        hw->write(RegScsiEvent, ScsiParityError);
        uint8_t const signals = hw->read(RegBusSignals);
        uint8_t const phase = signals & PhaseMask;
        if (!(phase & PhaseInbound) || phase == PhaseDataIn || !(hw->read(RegScsiEvent) & ScsiParityError))
            return phase;
        // An inbound byte of a non-data phase with bad parity: take it and wait on.
        hw->write(RegBusSignals, phase);
        hw->read(RegScsiData);
    }
    return InterruptGone;
}

int32_t loadSequencerProgram(RegisterAccess const& access, uint8_t const* image, uint32_t count)
{
    return ChipLayer::loadSequencerProgram(access, programPorts, image, count);
}

void restartSequencerAt(Hw* hw, uint32_t byteAddress)
{
    hw->write(RegSequencerAddressLow, instructionLow(byteAddress));
    hw->write(RegSequencerAddressHigh, instructionHigh(byteAddress));
}

void writeBusAddress(Hw* hw, uint8_t firstRegister, void const* host)
{
    uint32_t const bus = busAddress(hw, host);
    for (uint32_t i = 0; i < 4; ++i)
        hw->write(uint8_t(firstRegister + i), uint8_t(bus >> (8 * i)));
}

void mapRequestArea(Hw* hw)
{
    hw->commandBlockBusAddress = busAddress(hw, hw->commandBlocks);
    hw->commandBlockAreaSize = uint32_t(hw->requestSlotCount) * hw->modeTable->commandBlockSize;
}

uint32_t readRegister32(Hw* hw, uint8_t firstRegister)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        value |= uint32_t(hw->read(uint8_t(firstRegister + i))) << (8 * i);
    return value;
}

uint32_t sameAddress(void const*, uint32_t a, uint32_t b)
{
    return (a & 0xFFFF) == (b & 0xFFFF) && (a >> 16) == (b >> 16) ? 0 : 1;
}

void readBankedRegisters(Hw* hw, uint8_t* buffer, uint8_t bank, uint8_t offset, uint32_t count)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint8_t const select = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, bank);
    for (uint32_t i = 0; i < count && offset + i < slotWindowBytes; ++i)
        buffer[i] = hw->read(uint8_t(RegSlotWindow + offset + i));
    hw->write(RegSlotSelect, select);
    restoreRunState(hw, here, control);
}

void writeBankedRegisters(Hw* hw, uint8_t const* buffer, uint8_t bank, uint8_t offset, uint32_t count)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint8_t const select = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, bank);
    for (uint32_t i = 0; i < count && offset + i < slotWindowBytes; ++i)
        hw->write(uint8_t(RegSlotWindow + offset + i), buffer[i]);
    hw->write(RegSlotSelect, select);
    restoreRunState(hw, here, control);
}

uint8_t scratchRegister(uint8_t index)
{
    return index < scratchHighStart ? uint8_t(RegScratch + index) : uint8_t(RegScratchHigh - scratchHighStart + index);
}

void readScratch(Hw* hw, uint8_t index, uint32_t count, uint8_t* buffer)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    for (uint32_t i = 0; i < count && index + i < scratchBytes + scratchHighBytes; ++i)
        buffer[i] = hw->read(scratchRegister(uint8_t(index + i)));
    restoreRunState(hw, here, control);
}

void writeScratch(Hw* hw, uint8_t index, uint32_t count, uint8_t const* buffer)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    for (uint32_t i = 0; i < count && index + i < scratchBytes + scratchHighBytes; ++i)
        hw->write(scratchRegister(uint8_t(index + i)), buffer[i]);
    restoreRunState(hw, here, control);
}

void readRegisters88(Hw* hw, uint8_t* buffer)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    for (uint32_t i = 0; i < 4; ++i)
        buffer[i] = hw->read(uint8_t(RegHostCount + i));
    restoreRunState(hw, here, control);
}

void disableAdapterInterrupts(Hw* hw)
{
    setHostControl(hw, uint8_t(hw->read(RegHostControl) & ~HostInterruptEnable));
    hw->flush();
}

void enableAdapterInterrupts(Hw* hw)
{
    setHostControl(hw, uint8_t(hw->read(RegHostControl) | HostInterruptEnable));
    hw->flush();
}

namespace {

uint32_t readConfigWord(Hw* hw)
{
    return hw->variantTable->readDeviceConfig(hw);
}

}

bool testConfigFeature(Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    bool const present = readConfigWord(hw) & hw->variantTable->modeFeatureMask;
    restoreRunState(hw, here, control);
    return present;
}

bool setConfigFeature(Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint32_t const word = readConfigWord(hw);
    VariantTable const* v = hw->variantTable;
    bool const write = (word & v->modeFeatureMask) && !(word & v->configBitB);
    if (write)
        v->writeDeviceConfig(hw, word | v->configBitB);
    restoreRunState(hw, here, control);
    return write;
}

bool clearConfigFeature(Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint32_t const word = readConfigWord(hw);
    VariantTable const* v = hw->variantTable;
    bool wasClear = false;
    if (word & v->modeFeatureMask) {
        wasClear = !(word & v->configBitB);
        if (!wasClear)
            v->writeDeviceConfig(hw, word & ~v->configBitB);
        hw->write(RegFunctionSelect, uint8_t(adapterFunction(hw)));
    }
    restoreRunState(hw, here, control);
    return wasClear;
}

bool readEnableBit(Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    bool const bit = hw->read(RegDeviceConfig) & deviceConfigEnable;
    restoreRunState(hw, here, control);
    return bit;
}

namespace {

// Adapter flag 0x8000 and flags-2 bit 0x0001 take the decision; register 0x84
// follows the adapter flag.
void applyEnableDecision(Hw* hw, bool on, bool mirror)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    hw->adapterFlags = on ? uint16_t(hw->adapterFlags | AdEnable) : uint16_t(hw->adapterFlags & ~AdEnable);
    hw->adapterFlags2 = mirror ? uint16_t(hw->adapterFlags2 | Ad2EnableMirror)
                               : uint16_t(hw->adapterFlags2 & ~Ad2EnableMirror);
    uint8_t const r = hw->read(RegDeviceConfig);
    hw->write(RegDeviceConfig, on ? uint8_t(r | deviceConfigEnable) : uint8_t(r & ~deviceConfigEnable));
    restoreRunState(hw, here, control);
}

}

void writeEnableBitVariant0(Hw* hw)
{
    bool const on = (hw->chipId & chipFamilyMask) == Family7880 && hw->revision != 0;
    applyEnableDecision(hw, on, on);
}

void writeEnableBitVariant1(Hw* hw)
{
    uint16_t const family = hw->chipId & chipFamilyMask;
    bool const on = !(family == FamilyNewer0010 && hw->revision == 0);
    applyEnableDecision(hw, on, on && family != FamilyNewer0050);
}

void writeEnableBitVariant2(Hw* hw)
{
    applyEnableDecision(hw, true, true);
}

void armSequencerEvent(Hw* hw)
{
    if (!(hw->adapterFlags & AdSeqEventUsable))
        return;
    hw->chipFlags |= ChSeqEventArmed;
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    if (hw->modeTable->enableSeqBreak)
        hw->modeTable->enableSeqBreak(hw, breakMask);
    restoreRunState(hw, here, control);
}

void disarmSequencerEvent(Hw* hw)
{
    if (!(hw->adapterFlags & AdSeqEventUsable))
        return;
    hw->chipFlags &= uint16_t(~ChSeqEventArmed);
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    if (hw->modeTable->disableSeqBreak)
        hw->modeTable->disableSeqBreak(hw, breakMask);
    restoreRunState(hw, here, control);
}

bool sequencerDelay(Hw* hw, uint32_t passes)
{
    if (passes == 0)
        return true;
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint8_t const counter = hw->modeTable->registerMap.delayCount;
    uint8_t const low = hw->read(counter);
    uint8_t const high = hw->read(uint8_t(counter + 1));
    uint16_t const scale = hw->variantTable->delayScale;
    bool answered = true;
    for (uint32_t p = 0; p < passes && answered; ++p) {
        pauseSequencer(hw);
        hw->write(counter, uint8_t(scale));
        hw->write(uint8_t(counter + 1), uint8_t(scale >> 8));
        restartSequencerAt(hw, hw->modeTable->delayWord);
        unpauseSequencer(hw);
        answered = pollFor(hw, pollMax, [hw] {
            return sequencerPaused(hw) && (readInterruptStatus(hw) & (InterruptSequencer | InterruptScsi));
        });
        if (hw->variantTable->pauseFlushRead)
            hw->variantTable->pauseFlushRead(hw);
        hw->write(RegScsiEvent, ScsiBusReset);
        hw->write(RegInterruptAck, AckSequencerAndScsi);
    }
    pauseSequencer(hw);
    hw->write(counter, low);
    hw->write(uint8_t(counter + 1), high);
    if (here)
        setHostControl(hw, control);
    return answered;
}

uint32_t readBiosSettings(Hw* hw, uint8_t* buffer)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint8_t const select = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, bankBiosSettings);
    bool found = true;
    for (uint32_t i = 0; i < sizeof(biosSignature); ++i)
        found = found && hw->read(uint8_t(RegSlotWindow + i)) == uint8_t(biosSignature[i]);
    if (found) {
        for (uint32_t i = 0; i < biosSettingsBytes; ++i)
            buffer[i] = hw->read(uint8_t(RegScratch + i));
        buffer[biosSettingsExtraByte] = hw->read(uint8_t(RegSlotWindow + biosExtraOffset));
    }
    hw->write(RegSlotSelect, select);
    restoreRunState(hw, here, control);
    return found ? biosSettingsBytes : 0;
}

}
