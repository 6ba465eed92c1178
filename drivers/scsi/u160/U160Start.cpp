// The chip's start and re-initialisation, and the SCSI bus reset the start
// uses.
#include "drivers/scsi/u160/U160Start.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

constexpr uint8_t startHostControl = HostPause; // interrupts off
constexpr uint8_t runHostControl = HostInterruptEnable;
constexpr uint32_t transferResetRetries = 4000;
constexpr uint32_t chipSettleDelays = 200;
constexpr uint8_t transferControlStart = 0x80;
constexpr uint8_t chipConfigKeep = 0x3F; // register 0x1F
constexpr uint8_t chipConfigVariant1Rev0 = 0x20;
constexpr uint8_t variant2ControlBits = 0xDC; // register 0x08 behind the bank bit
constexpr uint8_t variant2BankBit = 0x80;
constexpr uint8_t scsiEventAll = 0xFF;
constexpr uint8_t busSignalsIdleMask = 0xE0;
constexpr uint8_t scsiEvent02Seen = ScsiEvent02;
constexpr uint32_t stuckPassesMax = 0x8000;
constexpr uint16_t resetDelayCount = 0x00FF;
constexpr uint8_t ackAll = 0x0F;
constexpr uint8_t scsiSequenceReset = 0x01; // drives the bus reset
constexpr uint8_t scsiControlHeldInReset = 0x01;
constexpr uint8_t scsiEventKeep = uint8_t(~(ScsiEvent02 | ScsiPhaseMismatch));
// Cache-line sizes (PCI dword 0x0C bits 2-5) and the value the program gets.
constexpr uint32_t cacheLine4 = 0x04;
constexpr uint32_t cacheLine8 = 0x08;
constexpr uint32_t cacheLine16 = 0x10;
constexpr uint32_t cacheLine32 = 0x20;
constexpr uint8_t cacheValue8 = 0x1F;
constexpr uint8_t cacheValue16 = 0x3F;
constexpr uint8_t cacheValue32 = 0x7F;
constexpr uint8_t revisionInvalidate = 3;
constexpr uint16_t adReset = AdResetRecovery;
constexpr uint16_t adStartKeep = uint16_t(~AdRescan);

uint16_t familyOf(Hw* hw)
{
    return hw->chipId & chipFamilyMask;
}

void writeVariant2Control(Hw* hw)
{
    uint8_t const bank = hw->read(RegBankSelect);
    hw->write(RegBankSelect, uint8_t(bank | variant2BankBit));
    hw->write(RegTransferCount, uint8_t(hw->read(RegTransferCount) | variant2ControlBits));
    hw->write(RegBankSelect, bank);
}

uint8_t cacheLineValue(Hw* hw)
{
    uint32_t x = pciRead(hw, PciCacheLine);
    uint16_t const family = familyOf(hw);
    if (hw->variantIndex == Variant0 && (x & CacheLineField) == cacheLine4) {
        pciWrite(hw, PciCacheLine, x & ~CacheLineField);
        return 0;
    }
    if (family == Family7890) {
        pciWrite(hw, PciCacheLine, x & ~CacheLineField);
        return 0;
    }
    if (x == 0 || (hw->variantIndex == Variant0 && family == Family7880))
        return 0;
    switch (x & CacheLineField) {
    case cacheLine8:
        return cacheValue8;
    case cacheLine16:
        return cacheValue16;
    case cacheLine32:
        return cacheValue32;
    default:
        return 0;
    }
}

}

void setupChipRegisters(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    ModeTable const* m = hw->modeTable;
    hw->write(v->ownIdRegister, hw->ownId);
    bool const variant1Rev0 = hw->variantIndex == Variant1 && (hw->settingsBits & SbVariant1Rev0);
    hw->write(RegChipConfig,
              uint8_t((hw->read(RegChipConfig) & chipConfigKeep) | (variant1Rev0 ? chipConfigVariant1Rev0 : 0)));
    v->writeTuning(hw);
    hw->write(RegScsiTransferControl, transferControlStart);
    v->writeEnableBit(hw);
    if (hw->settingsBits & SbConfigBit1Family) {
        if ((hw->chipId & chipCodeLowNibble) == chipCodeLowNibble)
            pciWrite(hw, PciDeviceConfig, pciRead(hw, PciDeviceConfig) | DeviceConfigBit1);
    } else if (hw->settingsBits & SbConfigBit1Control) {
        uint32_t const word = pciRead(hw, PciDeviceConfig);
        pciWrite(hw, PciDeviceConfig,
                 (hw->settingsBits & SbConfigBit1Value) ? word | DeviceConfigBit1 : word & ~DeviceConfigBit1);
    }
    v->senseCables(hw);
    if (hw->settingsBits & SbHeldInReset)
        hw->write(RegScsiControl, scsiControlHeldInReset);
    uint16_t const b = hw->adapterFlags;
    hw->write(RegScsiControl,
              uint8_t(((b & AdParity) ? ScsiControlParity : 0)
                      | ((b & AdOptions) >> (adOptionsShift - scsiControlOptionsShift)) | (b & ScsiControlOption3)
                      | ScsiControlDefaults));
    v->setTermination(hw);
    if (m->clearAllFast20)
        m->clearAllFast20(hw);
    uint8_t const cache = cacheLineValue(hw);
    if (familyOf(hw) == Family7890 && hw->variantIndex == Variant0 && hw->revision == revisionInvalidate)
        pciWrite(hw, PciCommand, pciRead(hw, PciCommand) | CommandInvalidate);
    if (m->registerMap.cacheLine != noRegister)
        hw->write(m->registerMap.cacheLine, cache);
    sequencerDelay(hw, chipSettleDelays);
}

void reinitChip(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    ModeTable const* m = hw->modeTable;
    hw->write(RegScsiSequence, 0);
    if (hw->variantIndex == Variant2)
        hw->write(RegBusSignals, 0);
    hw->write(RegScsiEvent2, scsiEventAll);
    hw->write(RegScsiEvent, scsiEventAll);
    hw->write(
        RegScsiControl,
        uint8_t(hw->read(RegScsiControl)
                & (ScsiControlKeep | ((hw->adapterFlags & AdOptions) >> (adOptionsShift - scsiControlOptionsShift)))));
    if (m->beforeTransferChange)
        m->beforeTransferChange(hw);
    v->clearLiveTransfer(hw);
    hw->write(RegTransferReset, 0);
    bool stuck = false;
    for (PollLimit limit(transferResetRetries); hw->read(RegTransferReset) & transferResetBusy;) {
        stuck = !limit.another();
        if (stuck)
            break;
        hw->write(RegTransferReset, 0);
        delayFiveMicroseconds(hw);
    }
    if (stuck && hw->modeIndex >= Mode4) {
        // Stuck: reset the chip and set it up again.
        hw->write(RegHostControl, HostChipReset);
        if (hw->variantIndex == Variant2)
            writeVariant2Control(hw);
        if (m->beforeTransferChange)
            m->beforeTransferChange(hw);
        setupChipRegisters(hw);
        v->waitBusSense(hw);
        hw->write(RegHostControl, uint8_t(hw->read(RegHostControl) & ~HostChipReset));
    }
    v->postResetSetupA(hw);
    hw->write(RegScsiInterruptEnable, scsiInterruptsEnabled);
    if (hw->variantIndex == Variant1) {
        for (PollLimit limit(pollMax); !(hw->read(RegScsiEvent) & scsiEvent02Seen) && limit.another();) {
            uint8_t const r = hw->read(RegBusSignals);
            hw->write(RegBusSignals, uint8_t(r & busSignalsIdleMask));
            hw->write(RegBusSignals, uint8_t(~r & busSignalsIdleMask));
            delayFiveMicroseconds(hw);
        }
        hw->write(RegBusSignals, 0);
    }
    v->postResetSetupB(hw);
    if (m->clearStatusRegistersA)
        m->clearStatusRegistersA(hw);
    if (m->clearStatusRegistersB)
        m->clearStatusRegistersB(hw);
    if (m->clearAllTargetRows)
        m->clearAllTargetRows(hw);
}

void startSequencer(Hw* hw)
{
    hw->write(RegSequencerControl, SequencerRun);
    restartSequencerAt(hw, hw->modeTable->idleAddress);
    hw->write(RegBreakControl, breakStop);
    setHostControl(hw, runHostControl);
    hw->settingsBits &= uint16_t(~SbHeldInReset);
}

uint32_t bringUpChip(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    ModeTable const* m = hw->modeTable;
    AdapterBlock* a = adapterOf(hw);
    setHostControl(hw, startHostControl);
    if (v->pauseFlushRead)
        v->pauseFlushRead(hw);
    if (hw->variantIndex == Variant1)
        pciWrite(hw, PciDeviceConfig, pciRead(hw, PciDeviceConfig) & ~DeviceConfigBit6);
    if (m->checkFeatureBits)
        m->checkFeatureBits(hw);
    if (hw->variantIndex == Variant2)
        writeVariant2Control(hw);
    if (!m->loadMicrocode || m->loadMicrocode(hw) != 0)
        return startFailed;
    setupChipRegisters(hw);
    reinitChip(hw);
    if (m->resetSequencerQueues)
        m->resetSequencerQueues(hw);
    a->adapterState &= ~stateBusHung;
    if ((hw->settingsBits & SbHeldInReset) && v->waitBusSense(hw) != 0)
        return startFailed;
    if (hw->adapterFlags & adReset) {
        if (resetScsiBus(hw)) {
            a->adapterState |= stateBusHung;
            return startFailed;
        }
        sequencerDelay(hw, 2 * hw->busSettleCount);
    }
    startSequencer(hw);
    hw->flush();
    return 0;
}

bool resetScsiBus(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    ModeTable const* m = hw->modeTable;
    adapterOf(hw)->adapterState &= ~stateBusHung;
    uint8_t const counter = m->registerMap.delayCount;
    uint8_t const low = hw->read(counter);
    uint8_t const high = hw->read(uint8_t(counter + 1));
    hw->write(counter, uint8_t(resetDelayCount));
    hw->write(uint8_t(counter + 1), uint8_t(resetDelayCount >> 8));
    restartSequencerAt(hw, m->delayWord);
    uint8_t const setup = hw->read(RegScsiInterruptSetup);
    hw->write(RegScsiInterruptSetup, 0);
    hw->write(RegScsiInterruptEnable, 0);
    hw->write(RegInterruptAck, ackAll);
    hw->write(RegScsiSequence, scsiSequenceReset);
    unpauseSequencer(hw);
    bool const done = pollFor(hw, pollMax, [hw] {
        return sequencerPaused(hw) && (hw->read(RegInterruptStatus) & (InterruptSequencer | InterruptScsi));
    });
    if (!done && !sequencerPaused(hw))
        pauseSequencer(hw);
    if (v->pauseFlushRead)
        v->pauseFlushRead(hw);
    if (hw->variantIndex == Variant2)
        hw->write(RegBusSignals, 0);
    hw->write(RegScsiSequence, 0);
    hw->write(RegScsiEvent, ScsiBusReset);
    uint8_t const r = hw->read(RegScsiEvent);
    hw->write(RegScsiEvent2, scsiEventAll);
    hw->write(RegScsiEvent, uint8_t(r & scsiEventKeep));
    hw->write(RegInterruptAck, AckSequencerAndScsi);
    if (done)
        sequencerDelay(hw, 2);
    hw->write(RegScsiInterruptSetup, setup);
    v->postResetSetupB(hw);
    hw->write(RegScsiInterruptEnable, scsiInterruptsEnabled);
    hw->write(counter, low);
    hw->write(uint8_t(counter + 1), high);
    hw->adapterFlags = uint16_t((hw->adapterFlags & adStartKeep) | adReset);
    for (TargetSettings& s : hw->targetSettings)
        s.flags |= SetRenegotiate;
    if (!done)
        return true;
    return checkBusStuck(hw);
}

bool checkBusStuck(Hw* hw)
{
    AdapterBlock* a = adapterOf(hw);
    a->adapterState &= ~stateBusHung;
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    bool stuck = false;
    uint8_t const first = hw->read(RegBusSignals);
    // A delay the sequencer does not end (a silent chip) ends the watch: the
    // bus counts as stuck.
    if (first == 0) {
        if (hw->read(RegScsiEvent) & ScsiBusReset) {
            stuck = true;
            for (uint32_t n = 0; n < stuckPassesMax && stuck && sequencerDelay(hw, 1); ++n)
                stuck = hw->read(RegScsiEvent) & ScsiBusReset;
        }
    } else {
        stuck = true;
        for (uint32_t n = 0; n < stuckPassesMax && stuck && sequencerDelay(hw, 1); ++n)
            stuck = hw->read(RegBusSignals) == first;
    }
    restoreRunState(hw, here, control);
    if (stuck)
        a->adapterState |= stateBusHung;
    return stuck;
}

}
