#include "drivers/scsi/u320/U320Identify.h"

namespace U320 {

namespace {

constexpr uint8_t pciIdOffset = 0x00;
constexpr uint8_t pciRevisionOffset = 0x08;
constexpr uint8_t pciHeaderTypeOffset = 0x0C;
constexpr uint8_t pciSubsystemOffset = 0x2C;
constexpr uint32_t pciMultiFunction = 1u << 23;
constexpr uint8_t busWide = 0x02;
constexpr uint8_t option3DBit5 = 0x20;
constexpr uint8_t initializedBit = 0x80;
constexpr uint8_t register19Bit7 = 0x80;
constexpr uint8_t refreshBytes[2] = { 0x18, 0x03 };
constexpr uint8_t periodAsync = 0x32;
constexpr uint8_t periodFastest = 0x08;
constexpr uint8_t offsetLargest = 0xFE;
constexpr uint8_t optionsWide = 0x9F;
constexpr uint8_t optionsAlways = 0x24;
constexpr uint8_t optionsLate = 0x40;
constexpr uint8_t selectorStart = 2;
constexpr SettingsSet asyncSets[] = { SetChip, SetNegotiated, SetDefault };
constexpr uint16_t driverOptionsKeep = 0xFF7E;
constexpr uint16_t driverOptionsStart = 0x0006;
constexpr uint16_t driverOptionsLateKeep = 0xFFC7;
constexpr uint16_t driverOptionsLate = 0x0740;

uint32_t pciRead32(const Chip& chip, uint8_t offset)
{
    return chip.callbacks->PciRead32(chip.hw->context, offset);
}

bool late(const Chip& chip)
{
    return isLateRevision(chip.hw->deviceId, chip.hw->revision);
}

uint8_t readInMode(const Chip& chip, uint8_t mode, uint32_t reg)
{
    const uint8_t m = chip.hw->modePointerCache == ModeUnknown ? readModePointer(chip) : chip.hw->modePointerCache;
    setModePointer(chip, mode);
    const uint8_t v = read8(chip, reg);
    setModePointer(chip, m);
    return v;
}

void identifyPciAndChip(const Chip& chip)
{
    HwContext& hw = *chip.hw;
    hw.subsystemFlag = (pciRead32(chip, pciSubsystemOffset) & 0xFFFF) == ExcludedSubsystemVendor;
    const uint32_t id = pciRead32(chip, pciIdOffset);
    hw.hardwareState &= ~HardwareStateOff;
    hw.deviceId = static_cast<uint16_t>(id >> 16);
    hw.adapterFlags &= ~FlagMultiFunction;
    if (pciRead32(chip, pciHeaderTypeOffset) & pciMultiFunction)
        hw.adapterFlags |= FlagMultiFunction;
    if (hw.modeIndex == ModeEarly || hw.modeIndex == ModeLate) {
        hw.hardwareState |= HardwareStateOn;
        hw.refresh[0] = refreshBytes[0];
        hw.refresh[1] = refreshBytes[1];
    }
    // Both mode records start with a zero byte.
    hw.modeByte[0] = 0;
    hw.modeByte[1] = 0;
    hw.revision = static_cast<uint8_t>(pciRead32(chip, pciRevisionOffset));
    if (late(chip) && !(hw.adapterFlags2 & Flag2Uninitialized)
        && !(readInMode(chip, ModeEnables, RegInitialized) & initializedBit))
        hw.adapterFlags2 |= Flag2Uninitialized;
    hw.adapterFlags |= FlagAlways;
    hw.settleMilliseconds = SettleMilliseconds;
    hw.busCheckMilliseconds = BusCheckMilliseconds;
    if (hw.adapterFlags2 & Flag2Uninitialized) {
        hw.stateFlags |= StateUseDefaults;
        hw.adapterFlags |= FlagResetAtStart;
        for (TargetSettings& t : hw.targets)
            t.flags |= TargetFlagUninitialized;
    }
}

void setCapabilities(const Chip& chip)
{
    HwContext& hw = *chip.hw;
    hw.adapterFlags2 |= Flag2Capabilities;
    hw.stateFlags = (hw.stateFlags & ~StateCapabilityOff) | StateCapabilityOn;
    hw.adapterFlags = (hw.adapterFlags & FlagCapabilityKeep) | FlagCapabilities;
    for (uint32_t t = 0; t < hw.targetCount; ++t) {
        TransferSettings& limits = hw.targets[t].set[SetLimits];
        limits.options |= optionsAlways | (late(chip) ? optionsLate : 0);
        limits.period = periodFastest;
        limits.offset = offsetLargest;
    }
}

void readAdapterDefaults(const Chip& chip)
{
    HwContext& hw = *chip.hw;
    const uint8_t width = read8(chip, RegBusWidth);
    const bool wide = width & busWide;
    hw.register4A = width;
    hw.targetCount = wide ? TargetsMax : TargetsMax / 2;
    hw.tableC5 = 0;
    for (uint32_t i = 0; i < hw.targetCount; ++i) {
        TargetSettings& t = hw.targets[i];
        t.flags |= TargetFlagStart;
        if (wide)
            t.flags &= ~TargetFlagPacketized;
        for (uint8_t& s : t.selector)
            s = selectorStart;
        for (SettingsSet s : asyncSets)
            t.set[s] = { periodAsync, 0, 0, 0 };
        t.driverOptions = (t.driverOptions & driverOptionsKeep) | driverOptionsStart;
        if (late(chip))
            t.driverOptions = (t.driverOptions & driverOptionsLateKeep) | driverOptionsLate;
        TransferSettings& limits = t.set[SetLimits];
        limits.period = periodFastest;
        limits.offset = offsetLargest;
        limits.options = (wide ? optionsWide : 0) | optionsAlways | (late(chip) ? optionsLate : 0);
        limits.flags = wide ? 1 : 0;
    }
    setCapabilities(chip);
    hw.adapterFlags2 &= ~Flag2Cleared;
    if (hw.stateFlags & StateUseDefaults) {
        hw.register88 = Register88Default;
        hw.ownId = OwnIdDefault;
        hw.adapterFlags = (hw.adapterFlags & ~FlagOption3D) | FlagRegister19Bit7 | FlagOption3DBit5;
    } else {
        hw.register88 = readInMode(chip, ModeEnables, Reg88);
        hw.ownId = read8(chip, RegOwnId) & 0x0F;
        hw.adapterFlags &= ~(FlagOption3DBit5 | FlagOption3D | FlagRegister19Bit7);
        if (read8(chip, RegOptions3D) & option3DBit5)
            hw.adapterFlags |= FlagOption3DBit5;
        hw.adapterFlags |= uint16_t(readOption3D(chip) << 9);
        if (readInMode(chip, ModeEnables, RegChannel19) & register19Bit7)
            hw.adapterFlags |= FlagRegister19Bit7;
    }
    hw.adapterFlags &= ~FlagBreakpoints;
}

}

uint8_t readOption3D(const Chip& chip)
{
    uint8_t v = (readInMode(chip, ModeConfig, RegOptions3D) >> 3) & 3;
    if (v != 0 && isEarlyRevision(chip.hw->deviceId, chip.hw->revision))
        --v;
    return v;
}

void identifyAdapter(const Chip& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t host = read8(chip, RegHostControl);
    if (!(hw.adapterFlags2 & Flag2Uninitialized) && (host & HostReset))
        hw.adapterFlags2 |= Flag2Uninitialized;
    constexpr uint8_t hostStale = 0x40;
    if (host & hostStale) {
        host &= ~(hostStale | HostReset);
        write8(chip, RegHostControl, host);
    }
    const bool paused = !(host & HostPause);
    if (paused)
        pauseSequencer(chip);
    const uint8_t m0 = readModePointer(chip);
    setModePointer(chip, ModeConfig);
    identifyPciAndChip(chip);
    sizeControlBlocks(chip);
    readAdapterDefaults(chip);
    setModePointer(chip, m0);
    if (paused)
        writeHostControl(chip, host);
}

}
