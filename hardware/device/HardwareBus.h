#pragma once

// The simulated machine's hardware as the kernel's port, register, interrupt, PCI
// and physical-memory calls see it. Hosted mode has none: hardwareBus() is null
// and those calls answer "no hardware". One bus per host, made at start-up before
// any program runs and kept until the host ends.

#include <cstdint>

namespace HostKernel {

// Kinds of a base address range, as PCIHeader reports them.
namespace BarKind {
enum : uint8_t {
    none = 0,
    io = 1,
    memory = 3,
};
}

// One PCI function of the machine, as the firmware step left it.
struct PciFunctionEntry {
    static constexpr uint32_t barCount = 6;

    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint32_t classCode = 0; // class << 16 | subclass << 8 | programming interface
    uint32_t barBase[barCount] = {}; // type bits removed; 0 without a range
    uint32_t barSize[barCount] = {};
    uint8_t barKind[barCount] = {}; // BarKind
    uint8_t interruptLine = 0; // the ISA line its INTx reaches; 0 none
};

class HardwareBus {
public:
    virtual ~HardwareBus() = default;

    // Ports; width is 1, 2 or 4 bytes. An unassigned port reads all ones.
    virtual uint32_t portRead(uint16_t port, uint32_t width) = 0;
    virtual void portWrite(uint16_t port, uint32_t width, uint32_t value) = 0;
    // count items of width bytes between one port and a buffer.
    virtual void portReadString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count) = 0;
    virtual void portWriteString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count) = 0;

    // Device registers at a physical address; width 1, 2 or 4.
    virtual uint32_t registerRead(uint32_t address, uint32_t width) = 0;
    virtual void registerWrite(uint32_t address, uint32_t width, uint32_t value) = 0;

    // The PCI table: functions by index, and their configuration space (dword
    // aligned offsets below 256).
    virtual uint32_t functionCount() = 0;
    virtual bool functionEntry(uint32_t index, PciFunctionEntry& entry) = 0;
    virtual uint32_t configRead(uint32_t index, uint32_t offset) = 0;
    virtual void configWrite(uint32_t index, uint32_t offset, uint32_t value) = 0;

    // Waits at most timeoutMs for the interrupt line (1..15, or a GSI) to be
    // asserted; true when it is. Returns at once while the line stays asserted.
    virtual bool waitInterrupt(uint32_t line, uint32_t timeoutMs) = 0;
    // Wakes every waiter of the line with false (the line is given back).
    virtual void cancelWaits(uint32_t line) = 0;

    // The machine's RAM as the host sees it: physical address p is ram() + p for
    // p below ramSize(). Device DMA reads and writes this same memory.
    virtual uint8_t* ram() = 0;
    virtual uint32_t ramSize() = 0;

    // True once the machine's hardware is gone for good (its device model ended):
    // the kernel then fails every call that would reach it.
    virtual bool gone() { return false; }
};

// The bus of this host, or null in hosted mode.
HardwareBus* hardwareBus();
// Set once at start-up (and by tests, which give it back with null).
void setHardwareBus(HardwareBus* bus);

}
