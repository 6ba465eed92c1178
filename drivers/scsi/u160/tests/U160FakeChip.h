#pragma once

// A U160 chip of registers only, for the layer's unit tests: program memory
// behind the data port (with an optional misread), the host-control register
// (pausing takes effect at once), PCI configuration dword 0x40, and a log of
// every register access. An adapter block wires it to the layer.

#include "drivers/scsi/u160/U160State.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace U160::Testing {

struct FakeChip {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    uint8_t reg[registerBytes] = {};
    uint8_t program[programMemoryBytes[Variant2]] = {};
    uint32_t programAddress = 0;
    uint32_t programWrites = 0;
    uint32_t programReads = 0;
    int64_t corruptAt = -1; // the program read that answers a wrong byte
    uint32_t deviceConfig = 0; // PCI configuration dword 0x40
    uint32_t deviceConfigReads = 0;
    bool pausedAtConfigRead = false;
    uint32_t delays = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    std::vector<uint8_t> reads;
    // Answers a read before the registers do, when set.
    std::function<bool(uint8_t reg, uint8_t& value)> readHook;
    // Takes a write before the registers do, when set (true: taken).
    std::function<bool(uint8_t reg, uint8_t value)> writeHook;
    // The PCI configuration header below dword 0x40.
    uint32_t pciHeader[16] = {};

    bool paused() const { return reg[RegHostControl] & HostPause; }

    uint8_t read(uint8_t r)
    {
        reads.push_back(r);
        uint8_t value;
        if (readHook && readHook(r, value))
            return value;
        if (r == RegSequencerProgram) {
            value = program[programAddress++ % sizeof(program)];
            if (int64_t(programReads++) == corruptAt)
                value ^= 0xFF;
            return value;
        }
        if (r == RegDeviceConfig)
            pausedAtConfigRead = paused();
        return reg[r];
    }

    void write(uint8_t r, uint8_t value)
    {
        writes.push_back({ r, value });
        if (writeHook && writeHook(r, value))
            return;
        if (r == RegSequencerProgram) {
            program[programAddress++ % sizeof(program)] = value;
            ++programWrites;
            return;
        }
        reg[r] = value;
        if (r == RegSequencerAddressLow || r == RegSequencerAddressHigh)
            programAddress = (uint32_t(reg[RegSequencerAddressHigh]) << 8 | reg[RegSequencerAddressLow])
                * instructionBytes;
    }

    uint32_t countReads(uint8_t r) const
    {
        uint32_t n = 0;
        for (uint8_t x : reads)
            n += x == r;
        return n;
    }
};

inline FakeChip* chipOf(IoHandle handle)
{
    return reinterpret_cast<FakeChip*>(uintptr_t(handle.virtualAddress));
}
inline FakeChip* chipOf(OsmAdapterContext* context)
{
    return reinterpret_cast<FakeChip*>(context);
}

// An adapter block in the state verifyAdapter leaves it: registers mapped,
// callbacks set, the PCI id given.
struct FakeAdapter {
    FakeChip chip;
    AdapterBlock block;

    explicit FakeAdapter(uint32_t id = pciId(vendorOlder, 0x7895))
    {
        std::memset(&block, 0, sizeof(block));
        block.kind = uint32_t(BlockKind::Adapter);
        block.pciId = id;
        block.moduleContext = reinterpret_cast<OsmAdapterContext*>(&chip);
        chip.pciHeader[PciId / 4] = id;
        block.callbacks.PciRead32 = [](OsmAdapterContext* c, uint32_t offset) -> uint32_t {
            FakeChip* chip = chipOf(c);
            if (offset < PciDeviceConfig)
                return chip->pciHeader[offset / 4];
            if (offset != PciDeviceConfig)
                return 0;
            ++chip->deviceConfigReads;
            chip->pausedAtConfigRead = chip->paused();
            return chip->deviceConfig;
        };
        block.callbacks.PciWrite32 = [](OsmAdapterContext* c, uint32_t offset, uint32_t value) {
            if (offset < PciDeviceConfig)
                chipOf(c)->pciHeader[offset / 4] = value;
            if (offset == PciDeviceConfig)
                chipOf(c)->deviceConfig = value;
        };
        block.callbacks.DelayMicroseconds = [](OsmAdapterContext* c, uint32_t) { ++chipOf(c)->delays; };
        block.registers.handle.virtualAddress = uint32_t(uintptr_t(&chip));
        block.registers.read8 = [](IoHandle h, uint32_t r) { return chipOf(h)->read(uint8_t(r)); };
        block.registers.write8 = [](IoHandle h, uint32_t r, uint8_t v) { chipOf(h)->write(uint8_t(r), v); };
        hw().registerAccess = &block.registers;
        hw().targetCount = targetsMax;
    }
    FakeAdapter(FakeAdapter const&) = delete;

    Hw& hw() { return block.hardware; }
};

}
