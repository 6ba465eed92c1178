#include "hardware/machine/MachineFirmware.h"

#include "hardware/machine/MachineFile.h"

namespace HostKernel {

namespace {

constexpr uint32_t devicesPerBus = 32;
constexpr uint32_t functionsPerDevice = 8;
constexpr uint32_t enableBit = 0x80000000u;

constexpr uint32_t multiFunctionBit = 0x80;
constexpr uint32_t headerTypeMask = 0x7F;
constexpr uint32_t barTypeMask = 6;
constexpr uint32_t barType64 = 4;

constexpr uint32_t firstIoPort = 0xC000;
constexpr uint32_t ioPortEnd = 0x10000;
constexpr uint32_t memoryTop = 0xFEC00000u;

// The chipsets' PIRQ routing registers and the ISA lines given to them: lines the
// machine's own ISA devices (timer, keyboard, RTC, FPU, IDE) leave free.
constexpr uint32_t piixFunction = 1 << 11; // 00:01.0
constexpr uint32_t ich9LpcFunction = 31 << 11; // 00:1f.0
constexpr uint32_t pirqRegisters = 0x60; // PIRQA..D, a byte each
constexpr uint32_t pirqRegistersHigh = 0x68; // ICH9 PIRQE..H
constexpr uint8_t pirqLines[8] = { 10, 11, 5, 9, 3, 4, 6, 7 };
constexpr uint32_t q35ChipsetSlotFirst = 25; // slots whose routing the ICH9's registers give
constexpr uint32_t compatibilityIdeClass = 0x0101;
constexpr uint32_t ideNativeBits = 0x05; // prog-if: primary and secondary in native mode
constexpr uint8_t primaryIdeLine = 14;

uint32_t address(uint32_t device, uint32_t function, uint32_t offset)
{
    return device << 11 | function << 8 | offset;
}

// The PIRQ (0 = A) a function's INTx pin (1 = A) reaches.
uint32_t pirqOf(uint8_t machine, uint32_t slot, uint32_t pin)
{
    if (machine == MachineKind::pc)
        return (slot + pin - 2) & 3;
    // ICH9: its own slots route A..D straight; the others swizzle onto E..H.
    if (slot >= q35ChipsetSlotFirst)
        return (pin - 1) & 3;
    return (slot + pin - 1) % 4 + 4;
}

void routePirqs(PciConfigAccess& config, uint8_t machine)
{
    uint32_t const router = enableBit | (machine == MachineKind::pc ? piixFunction : ich9LpcFunction);
    auto const word = [](uint8_t const* lines) {
        return uint32_t(lines[0]) | uint32_t(lines[1]) << 8 | uint32_t(lines[2]) << 16 | uint32_t(lines[3]) << 24;
    };
    config.configWrite(router | pirqRegisters, word(pirqLines));
    if (machine == MachineKind::q35)
        config.configWrite(router | pirqRegistersHigh, word(pirqLines + 4));
}

class Allocator {
public:
    // The base for a range of size bytes, or 0 when none is left.
    uint32_t io(uint32_t size)
    {
        uint32_t const base = (m_nextIo + size - 1) & ~(size - 1);
        if (base + size > ioPortEnd)
            return 0;
        m_nextIo = base + size;
        return base;
    }
    uint32_t memory(uint32_t size)
    {
        if (size > m_memoryTop)
            return 0;
        uint32_t const base = (m_memoryTop - size) & ~(size - 1);
        m_memoryTop = base;
        return base;
    }

private:
    uint32_t m_nextIo = firstIoPort;
    uint32_t m_memoryTop = memoryTop;
};

void sizeBars(PciConfigAccess& config, PciFunctionEntry& entry, Allocator& allocator)
{
    for (uint32_t bar = 0; bar < PciFunctionEntry::barCount; ++bar) {
        uint32_t const where = pciConfigAddress(entry, PciConfig::firstBar + 4 * bar);
        uint32_t const original = config.configRead(where);
        config.configWrite(where, 0xFFFFFFFFu);
        uint32_t const probe = config.configRead(where);
        config.configWrite(where, original);
        if (probe == 0 || probe == 0xFFFFFFFFu)
            continue;
        bool const io = probe & pciBarIoBit;
        uint32_t const mask = io ? (probe & ~3u & 0xFFFF) | 0xFFFF0000u : probe & ~0xFu;
        uint32_t const size = ~mask + 1;
        if (size == 0)
            continue;
        uint32_t const base = io ? allocator.io(size) : allocator.memory(size);
        if (base == 0)
            continue;
        config.configWrite(where, base);
        entry.barBase[bar] = base;
        entry.barSize[bar] = size;
        entry.barKind[bar] = io ? BarKind::io : BarKind::memory;
        if (!io && (probe & barTypeMask) == barType64 && bar + 1 < PciFunctionEntry::barCount) {
            config.configWrite(pciConfigAddress(entry, PciConfig::firstBar + 4 * (bar + 1)), 0);
            ++bar;
        }
    }
}

}

uint32_t pciConfigAddress(PciFunctionEntry const& entry, uint32_t offset)
{
    return enableBit | uint32_t(entry.bus) << 16 | address(entry.device, entry.function, offset & 0xFC);
}

std::vector<PciFunctionEntry> runMachineFirmware(PciConfigAccess& config, uint8_t machine)
{
    routePirqs(config, machine);
    std::vector<PciFunctionEntry> found;
    Allocator allocator;
    for (uint32_t device = 0; device < devicesPerBus; ++device) {
        for (uint32_t function = 0; function < functionsPerDevice; ++function) {
            uint32_t const ids = config.configRead(enableBit | address(device, function, PciConfig::ids));
            if ((ids & 0xFFFF) == 0xFFFF || (ids & 0xFFFF) == 0) {
                if (function == 0)
                    break;
                continue;
            }
            PciFunctionEntry entry;
            entry.device = uint8_t(device);
            entry.function = uint8_t(function);
            entry.vendorId = uint16_t(ids);
            entry.deviceId = uint16_t(ids >> 16);
            entry.classCode = config.configRead(pciConfigAddress(entry, PciConfig::classRevision)) >> 8;
            uint32_t const headerType = config.configRead(pciConfigAddress(entry, PciConfig::headerType)) >> 16;
            if ((headerType & headerTypeMask) == 0)
                sizeBars(config, entry, allocator);
            uint32_t const interrupt = config.configRead(pciConfigAddress(entry, PciConfig::interrupt));
            uint32_t const pin = (interrupt >> 8) & 0xFF;
            if (pin >= 1 && pin <= 4)
                entry.interruptLine = pirqLines[pirqOf(machine, device, pin)];
            else if (entry.classCode >> 8 == compatibilityIdeClass && (entry.classCode & ideNativeBits) == 0)
                entry.interruptLine = primaryIdeLine;
            config.configWrite(pciConfigAddress(entry, PciConfig::interrupt),
                               (interrupt & ~0xFFu) | entry.interruptLine);
            uint32_t const command = config.configRead(pciConfigAddress(entry, PciConfig::command));
            config.configWrite(pciConfigAddress(entry, PciConfig::command),
                               (command & 0xFFFF) | PciCommand::io | PciCommand::memory | PciCommand::busMaster);
            found.push_back(entry);
            if (function == 0 && !(headerType & multiFunctionBit))
                break;
        }
    }
    return found;
}

}
