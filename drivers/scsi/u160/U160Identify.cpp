// Chip identification and capability flags, the on-chip slot probe, and the
// cable sense and termination of the variants.
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Start.h"

namespace U160 {

namespace {

// Feature-word (configMemoryWord) bits the identification derives.
enum FeatureBit : uint16_t {
    FeatureNarrowOnly = 0x0010,
    FeatureNoFast = 0x0020,
    FeatureRates = 0x0030, // bits 4-5: the newer variants' default rate
    FeatureNoCableSense = 0x0040,
    FeatureExtraSense = 0x0080,
    FeatureSize1 = 0x0100,
    FeatureSize2 = 0x0200,
    FeatureSizes = 0x0300,
    FeatureLayoutA = 0x0400,
    FeatureLayoutB = 0x0800,
    FeatureLayouts = 0x0C00,
    FeatureFamily90 = 0x1000,
    FeatureNewer = 0x2000,
    FeatureHigh = 0x8000,
};
constexpr uint16_t featureKeepNewer1 = 0xAC4F;
constexpr uint16_t featureKeepNewer2 = 0xAC6F;
constexpr uint32_t featureBit6Shift = 12 - 6; // device id bit 6 to feature bit 12

// Chip codes with a property of their own.
constexpr uint16_t codesNoFastFamily[] = { Family7870, Family7550 };
constexpr uint16_t codesNoFast[] = { 0x783B, 0x78EC };
constexpr uint16_t codesSizeTwo[] = { 0x7873, 0x7883, 0x7876, 0x7886, 0x7893, 0x783B, 0x78EC };
constexpr uint16_t codesBothLayouts[] = { 0x783B, 0x7876, 0x7886, 0x78EC };
constexpr uint16_t codesLayoutASecondChip[] = { 0x7872, 0x7882 };
constexpr uint16_t codesLayoutBMultiChip[] = { 0x7873, 0x7883 };
constexpr uint16_t codesHighFeature[] = { 0x7874, 0x7875, 0x7876, 0x7884, 0x7885 };
constexpr uint16_t familiesCableMethod1[] = { Family7850, Family3860, Family7550, Family7860 };
constexpr uint16_t familiesPausePaths[] = { Family7870, Family7550, Family7850, Family7860 };
constexpr uint16_t codeNoLowTermination = 0x7887;
constexpr uint16_t codeHighTermination = 0x7888;
constexpr uint16_t deviceDtVariant2 = 0x0081;
constexpr uint32_t deviceNotSecondChip = 4;
constexpr uint32_t devicesFirstPosition[] = { 2, 8 };
constexpr uint32_t devicesSecondPosition[] = { 3, 12 };

template <size_t N> bool among(uint16_t const (&codes)[N], uint16_t c)
{
    for (uint16_t code : codes)
        if (code == c)
            return true;
    return false;
}
template <size_t N> bool among(uint32_t const (&values)[N], uint32_t v)
{
    for (uint32_t value : values)
        if (value == v)
            return true;
    return false;
}

uint16_t withBit(uint16_t word, uint16_t bit, bool on)
{
    return on ? uint16_t(word | bit) : uint16_t(word & ~bit);
}

// Mode hooks of the newer variants' modes.
constexpr uint8_t modeHookAValue = 0x18;
constexpr uint8_t modeHookBValue = 3;
enum AdapterFlag2Identify : uint16_t {
    Ad2DtDevice = 0x0004,
    Ad2ModeHooks = 0x0008,
};

// Adapter settings the identification reads or defaults.
constexpr uint8_t targetsNarrow = 8;
constexpr uint8_t defaultOwnId = 7;
constexpr uint8_t register85Mask = 0xFC;
constexpr uint16_t adSettingsCleared = 0x0600;
constexpr uint16_t setDefaultNegotiation = SetTagged | SetSyncAllowed | SetWideAllowed | SetSyncWanted | SetWideWanted;
constexpr uint16_t set2Configured = 0x0001;
constexpr uint16_t setNewerRates = 0x8000; // variant 2
constexpr uint16_t setKeptNewer = 0x3FFF;
constexpr uint8_t newerMaxOffset = 0x7F;
constexpr uint8_t rateByFeature[4] = { 0x13, 0x15, 0x42, 0x18 }; // the newer variants' rate by feature bits 4-5
constexpr uint32_t featureRatesShift = 4;
constexpr uint32_t featureSizesShift = 8;
constexpr uint16_t adKeptByCapabilities = 0xFF1F;
constexpr uint8_t slotMarker[4] = { 0xDD, 0x66, 0xAA, 0x55 };

// The newer variants' feature word from the device id.
uint16_t newerFeatures(uint16_t features, uint16_t device, uint16_t keep, uint16_t add)
{
    bool const b = device & chipCodeBit6;
    uint16_t f = uint16_t((features & keep) | (b ? FeatureFamily90 : 0) | add);
    f = b ? uint16_t((f & ~FeatureLayoutB) | FeatureLayoutA) : uint16_t(f & ~FeatureLayouts);
    return uint16_t(f | FeatureHigh);
}

}

void identifyChip(Hw* hw)
{
    uint32_t const subsystem = pciRead(hw, PciSubsystem);
    if (hw->variantIndex == Variant0) {
        hw->chipId = subsystem ? uint16_t(subsystem >> 16)
                               : uint16_t(hw->read(RegChipCodeHigh) << 8 | hw->read(RegChipCodeLow));
        deriveChipFeatures(hw);
    } else {
        uint16_t const device = uint16_t(pciRead(hw, PciId) >> 16);
        hw->chipId = device;
        bool const first = hw->variantIndex == Variant1;
        if (first)
            hw->chipFlags |= ChNewerFamily;
        else
            hw->adapterFlags2 = withBit(hw->adapterFlags2, Ad2DtDevice, device == deviceDtVariant2);
        if ((device & chipCodeLowNibble) <= 1)
            hw->configMemoryWord = uint16_t(subsystem >> 16);
        else
            hw->configMemoryWord = first
                ? newerFeatures(hw->configMemoryWord, device, featureKeepNewer1, FeatureNewer | FeatureNoCableSense)
                : newerFeatures(hw->configMemoryWord, device, featureKeepNewer2,
                                FeatureNewer | FeatureNoCableSense | FeatureNoFast);
        hw->adapterFlags2 |= Ad2ModeHooks;
        hw->modeHookA = modeHookAValue;
        if (!first)
            hw->modeHookB = modeHookBValue;
    }
    hw->subsystemVendorMatch = uint16_t(subsystem) == subsystemVendorSpecial ? 1 : 0;
    hw->revision = uint8_t(pciRead(hw, PciRevision));
    hw->busSettleCount = busSettleCountDefault;
    if (hw->settingsBits & SbHeldInReset) {
        hw->chipFlags |= ChDefaults;
        hw->adapterFlags |= AdResetRecovery;
        for (TargetSettings& s : hw->targetSettings)
            s.flags |= SetRenegotiate;
    }
}

void deriveChipFeatures(Hw* hw)
{
    uint16_t const c = hw->chipId;
    uint16_t const family = c & chipFamilyMask;
    uint16_t f = hw->configMemoryWord;
    if (among(codesNoFastFamily, family) || among(codesNoFast, c))
        f |= FeatureRates;
    else
        f = uint16_t((f & ~FeatureNoFast) | FeatureNarrowOnly);
    f = among(codesSizeTwo, c) ? uint16_t((f & ~FeatureSize1) | FeatureSize2)
                               : uint16_t((f & ~FeatureSize2) | FeatureSize1);
    hw->boardPosition = 0;
    uint32_t const device = adapterDevice(hw);
    if (among(codesBothLayouts, c)) {
        f |= FeatureLayouts;
    } else if (among(codesLayoutASecondChip, c)) {
        f = uint16_t((f & ~FeatureLayoutB) | FeatureLayoutA);
        if (device != deviceNotSecondChip)
            hw->boardPosition = 1;
    } else if (among(codesLayoutBMultiChip, c)) {
        f = uint16_t((f & ~FeatureLayoutA) | FeatureLayoutB);
        if (among(devicesFirstPosition, device))
            hw->boardPosition = 1;
        else if (among(devicesSecondPosition, device))
            hw->boardPosition = 2;
    } else {
        f &= uint16_t(~FeatureLayouts);
    }
    if (family == Family7890)
        f = uint16_t((f & ~FeatureLayoutB) | FeatureLayoutA);
    f |= FeatureNoCableSense;
    f = withBit(f, FeatureFamily90, family == Family7890);
    f &= uint16_t(~FeatureExtraSense);
    hw->configMemoryWord = withBit(f, FeatureHigh, among(codesHighFeature, c));
}

void readAdapterSettings(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    hw->register133 = hw->read(RegSetting85) & register85Mask;
    hw->targetCount = (hw->read(RegChipConfig) & chipConfigWide) ? targetsMax : targetsNarrow;
    hw->adapterFlags &= uint16_t(~adSettingsCleared);
    for (uint32_t t = 0; t < hw->targetCount; ++t) {
        TargetSettings& s = hw->targetSettings[t];
        s.wanted = (hw->read(RegChipConfig) & chipConfigWide) ? WantedAny : WantedSync;
        s.flags2 |= set2Configured;
        s.flags = uint16_t((s.flags & ~(SetSyncInForce | SetWideInForce)) | setDefaultNegotiation);
    }
    deriveCapabilities(hw);
    hw->chipFlags &= uint16_t(~ChTransferToLive);
    hw->settingsBits &= uint16_t(~SbSetting10);
    bool const seqEvent = v->seqEventFlag & 1;
    if (hw->chipFlags & ChDefaults) {
        hw->tuning = v->defaultTuning(hw);
        hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdOptions) | AdParity);
        hw->ownId = defaultOwnId;
        hw->adapterFlags = withBit(hw->adapterFlags, AdEnable, v->defaultEnableFlag);
    } else {
        hw->tuning = v->readTuning(hw);
        hw->ownId = hw->read(v->ownIdRegister) & ownIdMask;
        uint8_t const r = hw->read(RegScsiControl);
        hw->adapterFlags = withBit(hw->adapterFlags, AdParity, r & ScsiControlParity);
        hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdOptions)
                                    | ((r & ScsiControlOptions) << (adOptionsShift - scsiControlOptionsShift)));
        hw->adapterFlags = withBit(hw->adapterFlags, AdEnable, v->readEnableBit(hw));
    }
    hw->adapterFlags = withBit(hw->adapterFlags, AdSeqEventUsable, seqEvent);
}

void deriveCapabilities(Hw* hw)
{
    uint16_t const c = hw->chipId;
    uint16_t const family = c & chipFamilyMask;
    uint16_t f = hw->configMemoryWord;
    uint16_t b = hw->adapterFlags;
    uint16_t e = hw->settingsBits;
    uint8_t const variant = hw->variantIndex;
    e |= SbDerived;
    b = uint16_t((b & adKeptByCapabilities) | AdEnable | AdTermHigh | AdTermLow
                 | ((f & FeatureNoCableSense) ? 0 : AdSenseCables)
                 | ((f & FeatureExtraSense) ? AdTermExtraLow | AdTermExtraHigh : 0));
    b = withBit(b, AdSenseExtra, (f & FeatureExtraSense) && !(f & FeatureNoCableSense));
    if (variant == Variant0) {
        hw->chipFlags = among(familiesCableMethod1, family)
            ? uint16_t((hw->chipFlags & ~ChCableMethod2) | ChCableMethod1)
            : uint16_t(hw->chipFlags & ~ChCableMethod);
        e &= uint16_t(~SbModeHooks);
        if (!(family == Family7880 && hw->revision >= 1)) {
            b &= uint16_t(~AdEnable);
            e &= uint16_t(~SbDerived);
        }
    }
    e &= uint16_t(~SbVariant1Rev0);
    if (variant == Variant1) {
        if (hw->revision == 0 && !(c & chipCodeBit6)) {
            b &= uint16_t(~AdEnable);
            e = uint16_t((e & ~SbDerived) | SbVariant1Rev0);
        }
        if (family == FamilyNewer0050)
            e &= uint16_t(~SbDerived);
        hw->adapterFlags2 = withBit(hw->adapterFlags2, Ad2EnableMirror,
                                    pciRead(hw, PciDeviceConfig) & DeviceConfigEnableBit);
    }
    e &= uint16_t(~SbConfigBit1Control);
    if (variant == Variant2)
        e |= SbConfigBit1Control | SbConfigBit1Value;
    if (variant != Variant0) {
        b &= uint16_t(~AdSeqEventUsable);
        e |= SbModeHooks;
        hw->chipFlags = uint16_t((hw->chipFlags & ~ChCableMethod1) | ChCableMethod2);
        for (uint32_t t = 0; t < hw->targetCount; ++t) {
            TargetSettings& s = hw->targetSettings[t];
            s.rateCode = uint8_t(rateByFeature[(f & FeatureRates) >> featureRatesShift] | (s.wanted & WantedWide));
            s.maxOffset = newerMaxOffset;
            s.rateCopy = s.rateCode;
            s.offsetCopy = newerMaxOffset;
            if (variant == Variant2)
                s.flags = uint16_t((s.flags & setKeptNewer) | setNewerRates);
        }
    }
    bool const fast = (f & FeatureRates) != FeatureRates;
    for (TargetSettings& s : hw->targetSettings)
        s.flags = withBit(s.flags, SetFast20Allowed, fast);
    bool const newerLike = (family == Family7890 && variant == Variant0) || variant != Variant0;
    hw->chipFlags = withBit(hw->chipFlags, ChHighRegisters | ChWindow64, newerLike);
    if (variant == Variant2)
        f |= FeatureSizes;
    uint32_t const size = (f & FeatureSizes) >> featureSizesShift;
    if (size >= 2)
        hw->optionByte = 1;
    else if (size == 1)
        hw->optionByte = 0;
    if (variant == Variant0 && (among(familiesPausePaths, family) || among(codesNoFast, c)))
        hw->chipFlags |= ChPausePaths;
    hw->configMemoryWord = f;
    hw->adapterFlags = b;
    hw->settingsBits = e;
}

uint8_t probeControlBlockSlots(Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    bool const wasClear = checkFeatureBits(hw);
    uint8_t const pointer = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, slotLast);
    uint32_t const saved = readRegister32(hw, RegSlotWindow);
    for (uint32_t i = 0; i < 4; ++i)
        hw->write(uint8_t(RegSlotWindow + i), slotMarker[i]);
    uint32_t c = slotLast;
    hw->write(RegSlotSelect, uint8_t(slotLast >> 1));
    // Each pass halves c, so the probe ends after eight slots at most even on
    // a chip that shows the marker everywhere.
    while (c > 0) {
        bool marker = true;
        for (uint32_t i = 0; i < 4 && marker; ++i)
            marker = hw->read(uint8_t(RegSlotWindow + i)) == slotMarker[i];
        if (!marker)
            break;
        c >>= 1;
        hw->write(RegSlotSelect, uint8_t(c >> 1));
    }
    hw->write(RegSlotSelect, uint8_t(c));
    for (uint32_t i = 0; i < 4; ++i)
        hw->write(uint8_t(RegSlotWindow + i), uint8_t(saved >> (8 * i)));
    hw->write(RegSlotSelect, pointer);
    uint8_t result = slotLast;
    if (c != slotLast) {
        if (hw->variantIndex == Variant0) {
            result = uint8_t(c + 1);
        } else {
            uint32_t p = 1;
            while (p * 2 <= c + 2)
                p *= 2;
            result = uint8_t(p - 1);
        }
    }
    if (!wasClear)
        setConfigFeature(hw);
    restoreRunState(hw, here, control);
    return result;
}

void probeSlotCountOnChip(Hw* hw)
{
    uint8_t const n = probeControlBlockSlots(hw);
    hw->requestSlotCount = n;
    hw->busyTableBound = n;
    if (n == slotLast)
        hw->adapterFlags |= AdSlots255;
}

void probeSlotCountUnlimited(Hw* hw)
{
    hw->requestSlotCount = slotLast;
}

bool checkFeatureBits(Hw* hw)
{
    return clearConfigFeature(hw);
}

void senseCablesOlder(Hw* hw)
{
    if (!(hw->adapterFlags & AdSenseCables))
        return;
    uint8_t const v = terminationFromCables(hw);
    if (hw->chipId != codeNoLowTermination)
        hw->adapterFlags = withBit(hw->adapterFlags, AdTermLow, v & TermLow);
    hw->adapterFlags = withBit(hw->adapterFlags, AdTermHigh, v & TermHigh);
}

void senseCablesNewer(Hw* hw)
{
    bool const cables = hw->adapterFlags & AdSenseCables;
    bool const extra = hw->adapterFlags & AdSenseExtra;
    if (!cables && !extra)
        return;
    uint8_t const v = readCableSense(hw);
    if (cables) {
        hw->adapterFlags = withBit(hw->adapterFlags, AdTermLow, v & TermLow);
        hw->adapterFlags = withBit(hw->adapterFlags, AdTermHigh, v & TermHigh);
    }
    if (extra) {
        hw->adapterFlags = withBit(hw->adapterFlags, AdTermExtraLow, v & TermExtraLow);
        hw->adapterFlags = withBit(hw->adapterFlags, AdTermExtraHigh, v & TermExtraHigh);
    }
}

namespace {

void waitBoardReady(Hw* hw)
{
    if (hw->variantTable->waitPortReady)
        hw->variantTable->waitPortReady(hw);
}

}

void setTerminationOlder(Hw* hw)
{
    if (hw->targetCount != targetsMax)
        return;
    hw->write(RegBoardControl, BoardEnable);
    waitBoardReady(hw);
    uint8_t const x = (hw->chipId & chipFamilyMask) == Family7890 && adapterFunction(hw) == 0 ? 0 : BoardTermLowSelect;
    hw->write(RegBoardControl, BoardSelect);
    if (!(hw->adapterFlags & AdTermHigh)) {
        hw->write(RegBoardData, uint8_t(x | BoardTermStrobe));
        hw->write(RegBoardData, x);
    } else {
        hw->write(RegBoardData, uint8_t(x | BoardTermStrobe | BoardTermHigh));
        hw->write(RegBoardData, uint8_t(x | BoardTermHigh));
    }
    hw->write(RegBoardData, 0);
    hw->write(RegBoardControl, 0);
}

void setTerminationNewer(Hw* hw)
{
    uint16_t const b = hw->adapterFlags;
    uint8_t const v = uint8_t(((hw->targetCount == targetsMax && (b & AdTermHigh)) ? BoardTermWide : 0)
                              | ((b & AdTermExtraLow) ? BoardTermExtraLow : 0)
                              | ((b & AdTermExtraHigh) ? BoardTermExtraHigh : 0));
    uint8_t const select = hw->variantIndex == Variant2 ? BoardSelect : BoardEnable;
    hw->write(RegBoardControl, select);
    waitBoardReady(hw);
    hw->write(RegBoardControl, select);
    hw->write(RegBoardData, v);
    hw->write(RegBoardData, uint8_t(v | BoardTermLatch));
    hw->write(RegBoardData, 0);
    hw->write(RegBoardControl, 0);
}

uint32_t attachChip(Hw* hw)
{
    uint8_t r = hw->read(RegHostControl);
    if (!(hw->settingsBits & SbHeldInReset) && (r & HostChipReset)) {
        hw->settingsBits |= SbHeldInReset;
        hw->adapterFlags2 |= Ad2ChipResetFound;
    }
    if (r & HostStale) {
        r &= uint8_t(~(HostStale | HostChipReset));
        hw->write(RegHostControl, r);
    }
    if (!bindTables(hw))
        return 1;
    bool const running = !(r & HostPause);
    if (running)
        pauseSequencer(hw);
    identifyChip(hw);
    chooseEepromWidth(hw);
    if (hw->modeTable->probeSlotCount)
        hw->modeTable->probeSlotCount(hw);
    readAdapterSettings(hw);
    if (running)
        setHostControl(hw, r);
    hw->flush();
    return 0;
}

}
