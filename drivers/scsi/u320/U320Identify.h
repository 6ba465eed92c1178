#pragma once

// Identification of a U320 adapter and the defaults of the adapter and its
// targets.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

enum : uint16_t {
    // adapterFlags
    FlagOption3DBit5 = 0x0001,
    FlagResetAtStart = 0x0002,
    FlagCapabilities = 0x0038,
    FlagOption3D = 0x0600,
    FlagBreakpoints = 0x0800,
    FlagRegister19Bit7 = 0x1000,
    FlagMultiFunction = 0x4000,
    FlagAlways = 0x8000,
    FlagCapabilityKeep = 0xF63F,
    // adapterFlags2
    Flag2Uninitialized = 0x0001,
    Flag2Cleared = 0x0004,
    Flag2Capabilities = 0x8102,
    // stateFlags
    StateUseDefaults = 0x0001,
    StateCapabilityOff = 0x0002,
    StateCapabilityOn = 0x0004,
    // hardwareState
    HardwareStateOff = 0x0002,
    HardwareStateOn = 0x0004,
    // TargetSettings flags
    TargetFlagStart = 0x0041,
    TargetFlagUninitialized = 0x0004,
    TargetFlagPacketized = 0x0200,
};

constexpr uint16_t excludedSubsystemVendor = 0x0E11;
constexpr uint8_t ownIdDefault = 7;
constexpr uint8_t register88Default = 0x33;
constexpr uint32_t settleMillisecondsDefault = 2000;
constexpr uint32_t busCheckMillisecondsDefault = 15000;

// Runs once at verification: PCI identity, the chip's state, the control-block
// pages, the adapter's and the targets' defaults. The sequencer and the mode
// pointer are left as found.
void identifyAdapter(Chip const& chip);

// The option field of register 0x3D (0..3).
uint8_t readOption3D(Chip const& chip);

void writeRegister88(Chip const& chip);
void writeRegister19Bit7(Chip const& chip);

enum : uint16_t {
    FlagTermination0 = 0x0008,
    FlagTermination1 = 0x0010,
    FlagTermination2 = 0x0040,
    FlagTermination3 = 0x0080,
    FlagTerminationLow = 0x0020, // bits 0-1 of the port are read
    FlagTerminationHigh = 0x0100, // bits 2-3 of the port are read
};
uint8_t readBoardPort(Chip const& chip, uint8_t address);
void writeBoardPort(Chip const& chip, uint8_t address, uint8_t value);
void readTermination(Chip const& chip);
void writeTermination(Chip const& chip);

}
