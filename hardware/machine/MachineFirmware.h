#pragma once

// The firmware's part, played by the host before any program runs: finds the
// functions on PCI bus 0, gives each base address range a place (I/O from 0xC000,
// memory below 0xFEC00000), turns on decoding and bus mastering, routes the
// chipset's PIRQ lines to distinct ISA lines and writes each function's
// interrupt-line register.

#include "hardware/device/HardwareBus.h"

#include <cstdint>
#include <vector>

namespace HostKernel {

// PCI configuration space through the machine's ports 0xCF8/0xCFC.
class PciConfigAccess {
public:
    virtual ~PciConfigAccess() = default;
    // address: bus << 16 | device << 11 | function << 8 | offset (dword aligned).
    virtual uint32_t configRead(uint32_t address) = 0;
    virtual void configWrite(uint32_t address, uint32_t value) = 0;
};

namespace PciPort {
enum : uint16_t {
    configIndex = 0xCF8,
    configData = 0xCFC,
};
}

// The configuration header's dwords.
namespace PciConfig {
enum : uint32_t {
    ids = 0x00,
    command = 0x04, // status in the high half
    classRevision = 0x08,
    headerType = 0x0C, // in its third byte
    firstBar = 0x10,
    barEnd = 0x28,
    subsystem = 0x2C,
    interrupt = 0x3C, // line in the low byte, pin in the next
    spaceBytes = 0x100,
};
}

// A base address register's low bit: an I/O range.
constexpr uint32_t pciBarIoBit = 1;

namespace PciCommand {
enum : uint32_t {
    io = 1,
    memory = 2,
    busMaster = 4,
    interruptDisable = 0x400,
};
}

// The configuration address of a function's dword at offset.
uint32_t pciConfigAddress(PciFunctionEntry const& entry, uint32_t offset);

// Runs the firmware step; machine is a MachineKind. Returns the functions found.
std::vector<PciFunctionEntry> runMachineFirmware(PciConfigAccess& config, uint8_t machine);

}
