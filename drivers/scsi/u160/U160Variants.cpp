#include "drivers/scsi/u160/U160Variants.h"
#include "drivers/scsi/u160/U160Rates.h"

#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Start.h"

namespace U160 {

namespace {

constexpr uint8_t wideOffsetOlder = 8;
constexpr uint8_t narrowOffsetOlder = 15;
constexpr uint8_t offsetMaskOlder = 0x0F;
constexpr uint8_t offsetMaskNewer = 0x7F;
constexpr uint8_t wantedKeepOnClear = 0xF0;
constexpr uint8_t maxOffsetKeepOnClear = 0x80;
constexpr uint8_t tuningDefault788x = 2;
constexpr uint8_t tuningDefaultOlder = 3;
constexpr uint8_t tuningDefaultNewer = 0x77;
constexpr uint32_t countMax = 0xFFFFFF;
constexpr uint32_t residualLowMask = 0x0FFF;
constexpr uint8_t residualNibbleMask = 0xF0;
constexpr uint32_t residualNibbleShift = 8;

TargetSettings& settingsOf(Req* r)
{
    return *static_cast<TargetUnit*>(r->head.owner)->settings;
}

bool is788x(Hw const* hw)
{
    return (hw->chipId & chipFamilyMask) == Family7880;
}

uint32_t readRegisters(Hw* hw, uint8_t first, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value |= uint32_t(hw->read(first + i)) << (8 * i);
    return value;
}

void writeRegisters(Hw* hw, uint8_t first, uint32_t count, uint32_t value)
{
    for (uint32_t i = 0; i < count; ++i)
        hw->write(first + i, uint8_t(value >> (8 * i)));
}

void nothing(Hw*)
{
}

// Slot 0.
void loadLiveTransfer0(Hw* hw, uint8_t, TransferWord word)
{
    hw->write(RegTransferSetting, uint8_t(word));
}
void loadLiveTransfer1(Hw* hw, uint8_t, TransferWord word)
{
    hw->write(RegTransferSetting, uint8_t(word));
    hw->write(RegTransferSettingHigh, uint8_t(word >> 8));
}
void loadLiveTransfer2(Hw* hw, uint8_t target, TransferWord word)
{
    hw->write(RegTransferSetting, target | transferSelectLow);
    hw->write(RegTransferSettingHigh, uint8_t(word));
    hw->write(RegTransferSetting, target);
    hw->write(RegTransferSettingHigh, uint8_t(word >> 8));
}

// Slots 1 and 2.
void postResetSetupA0(Hw* hw)
{
    hw->write(RegTransferReset, transferResetOlder);
}
void postResetSetupANewer(Hw* hw)
{
    hw->write(RegScsiTransferControl, hw->read(RegScsiTransferControl) | transferControlAfterReset);
}
void postResetSetupBNewer(Hw* hw)
{
    hw->write(RegScsiInterruptSetup, hw->read(RegScsiInterruptSetup) | interruptSetupAfterReset);
}

// Slots 3, 4, 7, 8.
uint8_t maxWideOffset0(Req*)
{
    return wideOffsetOlder;
}
uint8_t maxNarrowOffset0(Req*)
{
    return narrowOffsetOlder;
}
uint8_t maxOffsetNewer(Req* r)
{
    return settingsOf(r).maxOffset;
}
void clearSyncSettings0(Req* r)
{
    settingsOf(r).wanted &= wantedKeepOnClear;
}
void clearSyncSettingsNewer(Req* r)
{
    TargetSettings& s = settingsOf(r);
    s.wanted &= wantedKeepOnClear;
    s.maxOffset &= maxOffsetKeepOnClear;
}
bool isSynchronous0(uint8_t offset)
{
    return offset & offsetMaskOlder;
}
bool isSynchronousNewer(uint8_t offset)
{
    return offset & offsetMaskNewer;
}

// Slots 11 and 12: the device configuration word.
uint32_t readDeviceConfig0(Hw* hw)
{
    AdapterBlock* a = adapterOf(hw);
    return a->callbacks.PciRead32 ? a->callbacks.PciRead32(a->moduleContext, PciDeviceConfig) : 0;
}
void writeDeviceConfig0(Hw* hw, uint32_t value)
{
    AdapterBlock* a = adapterOf(hw);
    if (a->callbacks.PciWrite32)
        a->callbacks.PciWrite32(a->moduleContext, PciDeviceConfig, value);
}
uint32_t readDeviceConfigNewer(Hw* hw)
{
    return hw->read(RegDeviceConfig);
}
void writeDeviceConfigNewer(Hw* hw, uint32_t value)
{
    hw->write(RegDeviceConfig, uint8_t(value));
}

// Slots 13 to 15: the tuning byte.
uint8_t defaultTuning0(Hw* hw)
{
    return is788x(hw) ? tuningDefault788x : tuningDefaultOlder;
}
uint8_t defaultTuningNewer(Hw*)
{
    return tuningDefaultNewer;
}
uint8_t readTuning0(Hw* hw)
{
    return is788x(hw) ? tuningDefault788x : uint8_t(hw->read(RegTuningOlder) >> tuningShiftOlder);
}
uint8_t readTuningNewer(Hw* hw)
{
    return hw->read(RegTuningNewer);
}
void writeTuning0(Hw* hw)
{
    hw->write(RegTuningOlder, uint8_t(hw->tuning << tuningShiftOlder));
}
void writeTuningNewer(Hw* hw)
{
    hw->write(RegTuningNewer, hw->tuning);
}

// Slot 20: gives up silently after the poll bound.
void waitPortReady(Hw* hw)
{
    for (PollLimit limit(pollMax); limit.another() && !(hw->read(RegBoardControl) & BoardReady);)
        delayFiveMicroseconds(hw);
}

// Slot 21.
uint8_t readQueuedCount0(Hw* hw)
{
    return hw->read(hw->modeTable->registerMap.queueOut);
}
uint8_t readQueuedCountNewer(Hw* hw)
{
    uint8_t const reg = hw->modeTable->registerMap.queueOut;
    uint8_t const count = hw->read(reg);
    hw->write(reg, count);
    return count;
}

// Slot 22: bounded by the level changes of the sense line, by pollMax reads in
// a row without a change (a chip that never settles nor changes), and by the
// clock.
uint8_t waitBusSense0(Hw*)
{
    return 0;
}
uint8_t waitBusSenseNewer(Hw* hw)
{
    uint8_t level = hw->read(RegBusSenseLevel) & busSenseLevel;
    uint32_t changes = 0;
    PollLimit clock(pollMax * busSenseChangesMax);
    for (uint32_t still = 0; still < pollMax && clock.another(); ++still) {
        uint8_t const sense = hw->read(RegChipConfig);
        if ((sense & busSettledMaskA) == busSettledA || (sense & busSettledMaskB) == busSettledB)
            return 0;
        uint8_t const now = hw->read(RegBusSenseLevel) & busSenseLevel;
        if (now != level) {
            level = now;
            still = 0;
            if (++changes >= busSenseChangesMax)
                return busSenseFailed;
        }
    }
    return busSenseFailed;
}

// Slot 23, variant 1.
void pauseFlushRead1(Hw* hw)
{
    hw->read(RegStatusEE);
}

// Slot 24: moves the data pointer back by `count` bytes.
void rewindResidual(Hw* hw, Req* r, uint8_t count)
{
    uint8_t const first = hw->modeTable->registerMap.delayCount;
    uint8_t values[4];
    for (uint32_t i = 0; i < 4; ++i)
        values[i] = hw->read(first + i);
    r->dataResidual = ((r->dataResidual + count) & residualLowMask)
        | uint32_t(values[1] & residualNibbleMask) << residualNibbleShift;
}
void rewindDataPointer0(Hw* hw, Req* r, uint8_t count)
{
    writeRegisters(hw, RegTransferCount, 3, (readRegisters(hw, RegTransferCount, 3) + count) & countMax);
    rewindResidual(hw, r, count);
    writeRegisters(hw, RegHostCount, 4, readRegisters(hw, RegHostAddress, 4) - count);
}
void rewindDataPointerNewer(Hw* hw, Req* r, uint8_t count)
{
    ModeTable const* m = hw->modeTable;
    uint32_t const transfer = (readRegisters(hw, m->registerMap.delayCount, 3) + count) & countMax;
    if (m->setTransferCount)
        m->setTransferCount(hw, transfer);
    rewindResidual(hw, r, count);
    uint32_t const address = readRegisters(hw, RegHostAddress, 4) - count;
    if (m->setHostAddress)
        m->setHostAddress(hw, address);
}

// Slots 26 and 27.
void clearLiveTransfer0(Hw* hw)
{
    hw->write(RegTransferSetting, 0);
}
void clearLiveTransfer1(Hw* hw)
{
    hw->write(RegTransferSetting, 0);
    hw->write(RegTransferSettingHigh, 0);
}
void clearLiveTransfer2(Hw* hw)
{
    for (uint8_t t = 0; t < hw->targetCount && t < targetsMax; ++t) {
        hw->write(RegTransferSetting, t | transferSelectLow);
        hw->write(RegTransferSettingHigh, 0);
        hw->write(RegTransferSetting, t);
        hw->write(RegTransferSettingHigh, 0);
    }
}

}

VariantTable const variant0Table = {
    .loadLiveTransfer = loadLiveTransfer0,
    .postResetSetupA = postResetSetupA0,
    .postResetSetupB = nothing,
    .maxWideOffset = maxWideOffset0,
    .maxNarrowOffset = maxNarrowOffset0,
    .fastestPeriodFactor = fastestPeriodFactor0,
    .encodeTransfer = encodeTransfer0,
    .clearSyncSettings = clearSyncSettings0,
    .isSynchronous = isSynchronous0,
    .senseCables = senseCablesOlder,
    .setTermination = setTerminationOlder,
    .readDeviceConfig = readDeviceConfig0,
    .writeDeviceConfig = writeDeviceConfig0,
    .defaultTuning = defaultTuning0,
    .readTuning = readTuning0,
    .writeTuning = writeTuning0,
    .readEnableBit = readEnableBit,
    .writeEnableBit = writeEnableBitVariant0,
    .fillTargetSettings = fillTargetSettings,
    .applyTargetSettings = applyTargetSettings,
    .waitPortReady = waitPortReady,
    .readQueuedCount = readQueuedCount0,
    .waitBusSense = waitBusSense0,
    .rewindDataPointer = rewindDataPointer0,
    .clearLiveTransfer = clearLiveTransfer0,
    .clearLiveTransferAlt = clearLiveTransfer0,
    .slowestPeriodFactor = slowestPeriodFactor0,
    .modeFeatureMask = configBits[Variant0].slots,
    .configBitB = configBits[Variant0].enable,
    .configBitC = configBits[Variant0].second,
    .programRamSize = uint16_t(programMemoryBytes[Variant0]),
    .defaultEnableFlag = 0,
    .seqEventFlag = 0,
    .ownIdRegister = RegOwnIdOlder,
    .delayScale = delayUnits[Variant0],
};

VariantTable const variant1Table = {
    .loadLiveTransfer = loadLiveTransfer1,
    .postResetSetupA = postResetSetupANewer,
    .postResetSetupB = postResetSetupBNewer,
    .maxWideOffset = maxOffsetNewer,
    .maxNarrowOffset = maxOffsetNewer,
    .fastestPeriodFactor = fastestPeriodFactor1,
    .encodeTransfer = encodeTransfer1,
    .clearSyncSettings = clearSyncSettingsNewer,
    .isSynchronous = isSynchronousNewer,
    .senseCables = senseCablesNewer,
    .setTermination = setTerminationNewer,
    .readDeviceConfig = readDeviceConfigNewer,
    .writeDeviceConfig = writeDeviceConfigNewer,
    .defaultTuning = defaultTuningNewer,
    .readTuning = readTuningNewer,
    .writeTuning = writeTuningNewer,
    .readEnableBit = readEnableBit,
    .writeEnableBit = writeEnableBitVariant1,
    .fillTargetSettings = fillTargetSettings,
    .applyTargetSettings = applyTargetSettings,
    .waitPortReady = waitPortReady,
    .readQueuedCount = readQueuedCountNewer,
    .waitBusSense = waitBusSenseNewer,
    .pauseFlushRead = pauseFlushRead1,
    .rewindDataPointer = rewindDataPointerNewer,
    .clearLiveTransfer = clearLiveTransfer1,
    .clearLiveTransferAlt = clearLiveTransfer1,
    .slowestPeriodFactor = slowestPeriodFactor1,
    .modeFeatureMask = configBits[Variant1].slots,
    .configBitB = configBits[Variant1].enable,
    .configBitC = configBits[Variant1].second,
    .programRamSize = uint16_t(programMemoryBytes[Variant1]),
    .defaultEnableFlag = 1,
    .seqEventFlag = 1,
    .ownIdRegister = RegOwnIdNewer,
    .delayScale = delayUnits[Variant1],
};

VariantTable const variant2Table = {
    .loadLiveTransfer = loadLiveTransfer2,
    .postResetSetupA = postResetSetupANewer,
    .postResetSetupB = postResetSetupBNewer,
    .maxWideOffset = maxOffsetNewer,
    .maxNarrowOffset = maxOffsetNewer,
    .fastestPeriodFactor = fastestPeriodFactor2,
    .encodeTransfer = encodeTransfer2,
    .clearSyncSettings = clearSyncSettingsNewer,
    .isSynchronous = isSynchronousNewer,
    .senseCables = senseCablesNewer,
    .setTermination = setTerminationNewer,
    .readDeviceConfig = readDeviceConfigNewer,
    .writeDeviceConfig = writeDeviceConfigNewer,
    .defaultTuning = defaultTuningNewer,
    .readTuning = readTuningNewer,
    .writeTuning = writeTuningNewer,
    .readEnableBit = readEnableBit,
    .writeEnableBit = writeEnableBitVariant2,
    .fillTargetSettings = fillTargetSettings,
    .applyTargetSettings = applyTargetSettings,
    .waitPortReady = waitPortReady,
    .readQueuedCount = readQueuedCountNewer,
    .waitBusSense = waitBusSenseNewer,
    .rewindDataPointer = rewindDataPointerNewer,
    .clearLiveTransfer = clearLiveTransfer2,
    .clearLiveTransferAlt = nothing,
    .slowestPeriodFactor = slowestPeriodFactor2,
    .modeFeatureMask = configBits[Variant2].slots,
    .configBitB = configBits[Variant2].enable,
    .configBitC = configBits[Variant2].second,
    .programRamSize = uint16_t(programMemoryBytes[Variant2]),
    .defaultEnableFlag = 1,
    .seqEventFlag = 1,
    .ownIdRegister = RegOwnIdNewer,
    .delayScale = delayUnits[Variant2],
};

VariantTable const* const variantTables[VariantCount] = { &variant0Table, &variant1Table, &variant2Table };

}
