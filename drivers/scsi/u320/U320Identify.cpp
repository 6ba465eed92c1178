#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint32_t pciMultiFunction = 1u << 23;
constexpr uint8_t option3DBit5 = 0x20;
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

bool late(Chip const& chip)
{
    return isLateRevision(chip.hw->deviceId, chip.hw->revision);
}

uint8_t readInMode(Chip const& chip, uint8_t mode, uint32_t reg)
{
    uint8_t const m = chip.hw->modePointerCache == ModeUnknown ? readModePointer(chip) : chip.hw->modePointerCache;
    setModePointer(chip, mode);
    uint8_t const v = read8(chip, reg);
    setModePointer(chip, m);
    return v;
}

void identifyPciAndChip(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    hw.subsystemFlag = (pciRead32(chip, PciSubsystemOffset) & 0xFFFF) == excludedSubsystemVendor;
    uint32_t const id = pciRead32(chip, PciIdOffset);
    hw.hardwareState &= ~HardwareStateOff;
    hw.deviceId = static_cast<uint16_t>(id >> 16);
    hw.adapterFlags &= ~FlagMultiFunction;
    if (pciRead32(chip, PciHeaderTypeOffset) & pciMultiFunction)
        hw.adapterFlags |= FlagMultiFunction;
    if (hw.modeIndex == ModeEarly || hw.modeIndex == ModeLate) {
        hw.hardwareState |= HardwareStateOn;
        hw.refresh[0] = refreshBytes[0];
        hw.refresh[1] = refreshBytes[1];
    }
    hw.modeByte[0] = hw.modeRecord->identifyByte;
    hw.modeByte[1] = 0;
    hw.revision = static_cast<uint8_t>(pciRead32(chip, PciRevisionOffset));
    if (late(chip) && !(hw.adapterFlags2 & Flag2Uninitialized)
        && !(readInMode(chip, ModeEnables, RegInitialized) & InitializedBit))
        hw.adapterFlags2 |= Flag2Uninitialized;
    hw.adapterFlags |= FlagAlways;
    hw.settleMilliseconds = settleMillisecondsDefault;
    hw.busCheckMilliseconds = busCheckMillisecondsDefault;
    if (hw.adapterFlags2 & Flag2Uninitialized) {
        hw.stateFlags |= StateUseDefaults;
        hw.adapterFlags |= FlagResetAtStart;
        for (TargetSettings& t : hw.targets)
            t.flags |= TargetFlagUninitialized;
    }
}

void setCapabilities(Chip const& chip)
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

void readAdapterDefaults(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t const width = read8(chip, RegBusWidth);
    bool const wide = width & BusWide;
    hw.register4A = width;
    hw.targetCount = wide ? targetsMax : targetsMax / 2;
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
        if (late(chip))
            writeTransferAnnex(chip, static_cast<uint8_t>(i), &t.set[SetChip]);
    }
    setCapabilities(chip);
    hw.adapterFlags2 &= ~Flag2Cleared;
    if (hw.stateFlags & StateUseDefaults) {
        hw.register88 = register88Default;
        hw.ownId = ownIdDefault;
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

uint8_t readOption3D(Chip const& chip)
{
    uint8_t v = (readInMode(chip, ModeConfig, RegOptions3D) >> 3) & 3;
    if (v != 0 && isEarlyRevision(chip.hw->deviceId, chip.hw->revision))
        --v;
    return v;
}

void identifyAdapter(Chip const& chip)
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
    bindModeRecord(&hw);
    bool const paused = !(host & HostPause);
    if (paused)
        pauseSequencer(chip);
    uint8_t const m0 = readModePointer(chip);
    setModePointer(chip, ModeConfig);
    identifyPciAndChip(chip);
    hw.modeRecord->routines.sizeControlBlocks(chip);
    readAdapterDefaults(chip);
    setModePointer(chip, m0);
    if (paused)
        writeHostControl(chip, host);
    flushRegisters(chip);
}

void writeRegister88(Chip const& chip)
{
    InMode in(chip, ModeEnables);
    write8(chip, Reg88, chip.hw->register88);
}

void writeRegister19Bit7(Chip const& chip)
{
    InMode in(chip, ModeEnables);
    uint8_t v = read8(chip, RegChannel19) & ~register19Bit7;
    if (chip.hw->adapterFlags & FlagRegister19Bit7)
        v |= register19Bit7;
    write8(chip, RegChannel19, v);
}

namespace {

void waitBoardPort(Chip const& chip)
{
    pollChip(chip, [&] { return (read8(chip, RegBoardControl) & BoardReady) != 0; });
}

struct TerminationBit {
    uint16_t flag;
    uint8_t bit;
};
constexpr TerminationBit terminationBits[] = {
    { FlagTermination0, 0x01 }, { FlagTermination1, 0x02 }, { FlagTermination2, 0x04 }, { FlagTermination3, 0x08 }
};

}

uint8_t readBoardPort(Chip const& chip, uint8_t address)
{
    write8(chip, RegBoardControl, address | BoardRead);
    waitBoardPort(chip);
    uint8_t const value = read8(chip, RegBoardData);
    write8(chip, RegBoardControl, 0);
    return value;
}

void writeBoardPort(Chip const& chip, uint8_t address, uint8_t value)
{
    InMode in(chip, ModeConfig);
    write8(chip, RegBoardControl, address | BoardWrite);
    waitBoardPort(chip);
    write8(chip, RegBoardData, value);
    write8(chip, RegBoardControl, address | BoardStrobe);
    write8(chip, RegBoardControl, address | BoardWrite);
    write8(chip, RegBoardControl, 0);
}

void readTermination(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t b = 0;
    {
        PausedMode paused(chip, ModeConfig);
        if (((hw.stateFlags >> 1) & 3) == 2)
            b = readBoardPort(chip, BoardTermination);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        uint16_t const gate = i < 2 ? FlagTerminationLow : FlagTerminationHigh;
        if (!(hw.adapterFlags & gate))
            continue;
        hw.adapterFlags &= ~terminationBits[i].flag;
        if (b & terminationBits[i].bit)
            hw.adapterFlags |= terminationBits[i].flag;
    }
}

void writeTermination(Chip const& chip)
{
    HwContext const& hw = *chip.hw;
    uint8_t b = 0;
    for (TerminationBit const& t : terminationBits)
        if ((hw.adapterFlags & t.flag) && (t.flag != FlagTermination1 || hw.targetCount == targetsMax))
            b |= t.bit;
    writeBoardPort(chip, BoardTermination, b);
}

}
