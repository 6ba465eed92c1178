#pragma once

// A 78xx register file with program memory and slot memory, and an adapter
// brought up through the layer's entries over it, for the layer's tests.

#include "drivers/scsi/78xx/Chip78xxBlocks.h"
#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "drivers/scsi/78xx/Chip78xxModes.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <vector>

namespace Chip78xx::Testing {

// PCI ids (device and vendor) of a board of each mode.
constexpr uint32_t mode3Id = 0x71789004;
constexpr uint32_t mode0Id = 0x78959004;

struct FakeChip {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    uint8_t reg[registerBytes] = {};
    uint8_t program[programMemoryBytes] = {};
    uint32_t programAddress = 0;
    uint32_t programWrites = 0;
    uint32_t programReads = 0;
    int32_t corruptAt = -1; // program byte that reads back wrong
    uint32_t slotCount = 256; // slot memory; higher slot numbers alias
    std::vector<uint8_t> slots = std::vector<uint8_t>(256 * slotWindowBytes);
    uint32_t timedRuns = 0;
    uint32_t delayStarts = 0; // the timed wait's entry started, answered or not
    bool silent = false; // the sequencer plays no program: a timed wait never ends

    uint8_t* windowByte(uint32_t r)
    {
        return &slots[(reg[RegSlotSelect] % slotCount) * slotWindowBytes + r - RegSlotWindow];
    }

    uint8_t read(uint32_t r)
    {
        if (r >= RegSlotWindow && r < RegSlotWindow + slotWindowBytes)
            return *windowByte(r);
        if (r == RegSequencerProgram) {
            ++programReads;
            uint32_t const at = programAddress++ % programMemoryBytes;
            return int32_t(at) == corruptAt ? uint8_t(program[at] ^ 0xFF) : program[at];
        }
        if (r == RegSerialControl)
            return uint8_t(reg[r] | SerialReady);
        return reg[r];
    }

    void write(uint32_t r, uint8_t v)
    {
        if (r >= RegSlotWindow && r < RegSlotWindow + slotWindowBytes) {
            *windowByte(r) = v;
            return;
        }
        if (r == RegSequencerProgram) {
            ++programWrites;
            program[programAddress++ % programMemoryBytes] = v;
            return;
        }
        if (r == RegInterruptAck) {
            reg[RegInterruptStatus] &= uint8_t(~v);
            return;
        }
        if (r == RegScsiInterrupt) { // a written bit clears
            reg[r] &= uint8_t(~v);
            return;
        }
        reg[r] = v;
        if (r == RegSequencerAddressLow || r == RegSequencerAddressHigh)
            programAddress = 0;
        if (r == RegHostControl && !(v & HostPause)) {
            // The placeholder sequencer: a timed wait ends at once.
            uint32_t const entry = uint32_t(reg[RegSequencerAddressHigh]) << 10
                | uint32_t(reg[RegSequencerAddressLow]) << 2;
            if (entry == mode0Entries.delay)
                ++delayStarts;
            if (entry == mode0Entries.delay && !silent) {
                ++timedRuns;
                reg[RegInterruptStatus] |= InterruptSequencer;
                reg[RegHostControl] |= HostPause;
            }
        }
    }
};

inline FakeChip* fake;
inline uint32_t pciConfig[64];
inline std::vector<uint32_t> events;
inline std::vector<std::pair<IoBlock*, uint32_t>> completions;

inline uint8_t read8(IoHandle, uint32_t r)
{
    return fake->read(r);
}
inline void write8(IoHandle, uint32_t r, uint8_t v)
{
    fake->write(r, v);
}
inline uint32_t busAddressOf(OsmAdapterContext*, uint32_t, void* p)
{
    return uint32_t(uintptr_t(p));
}
inline void addBusOffset(uint32_t* bus, uint32_t offset)
{
    *bus += offset;
}
inline uint32_t pciRead32(OsmAdapterContext*, uint32_t offset)
{
    return pciConfig[offset / 4];
}
inline void pciWrite32(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    pciConfig[offset / 4] = value;
}
inline uint32_t mapIo(OsmAdapterContext*, uint32_t rangeIndex, uint32_t, uint32_t length, uint32_t, uint32_t,
                      IoHandle* out)
{
    *out = {};
    out->rangeIndex = rangeIndex;
    out->length = length;
    return 0;
}
inline void osmEvent(OsmAdapterContext*, uint32_t event, uint32_t)
{
    events.push_back(event);
}
inline uint32_t settingsHook(OsmAdapterContext*, ...)
{
    return 1;
}
inline uint32_t recordCompletion(IoBlock* block)
{
    completions.emplace_back(block, ioView(block).get(IoField::Status));
    return 0;
}

struct Adapter {
    FakeChip chip;
    std::vector<uint8_t> initMemory = std::vector<uint8_t>(initBlockBytes);
    std::vector<uint8_t> adapterMemory = std::vector<uint8_t>(sizeof(AdapterBlock));
    std::vector<std::vector<uint8_t>> categories;
    OsmCallbacks callbacks = {};
    ChipHandle init = 0;
    ChipHandle handle = 0;
    uint32_t pciId;

    explicit Adapter(uint32_t id, uint32_t deviceConfig = 0, uint32_t slots = 256)
        : pciId(id)
    {
        fake = &chip;
        chip.slotCount = slots;
        events.clear();
        completions.clear();
        memset(pciConfig, 0, sizeof pciConfig);
        pciConfig[0] = id;
        pciConfig[PciCommand / 4] = CommandIo;
        pciConfig[PciRevision / 4] = 5;
        pciConfig[PciDeviceConfig / 4] = deviceConfig;
        chip.reg[RegChipConfig] = 0x02; // wide: 16 targets
        chip.reg[RegOwnId] = 7;
        callbacks.MapIOHandle = mapIo;
        callbacks.OsmEvent = osmEvent;
        callbacks.GetBusAddress = busAddressOf;
        callbacks.AddBusOffset = addBusOffset;
        callbacks.ReadSettingsHook = settingsHook;
        callbacks.Read8 = read8;
        callbacks.Write8 = write8;
        callbacks.PciRead32 = pciRead32;
        callbacks.PciWrite32 = pciWrite32;
    }

    ChipEntryTable table() const
    {
        ChipEntryTable t = {};
        chip78xxFillEntryTable(&t, entryTableBytes);
        return t;
    }

    AdapterBlock* block() { return reinterpret_cast<AdapterBlock*>(uintptr_t(handle)); }
    HardwareState* hw() { return &block()->hardware; }

    // Entries 2 to 10 in the module's order; the verification's answer.
    uint32_t verify()
    {
        ChipEntryTable const t = table();
        init = t.createInitBlock(initMemory.data());
        handle = t.createAdapterBlock(init, adapterMemory.data(), nullptr, PciLocation { 0, 0, 5, 0 }, pciId);
        t.setOsmCallbacks(handle, &callbacks, callbackBytes78xx);
        return t.verifyAdapter(handle);
    }

    // Memory, interrupt enable and initAdapter; initAdapter's answer.
    uint32_t start()
    {
        ChipEntryTable const t = table();
        for (uint32_t c = 0;; ++c) {
            uint32_t kind, second, third, fourth;
            uint32_t const size = t.memoryNeeded(init, handle, pciId, c, &kind, &second, &third, &fourth);
            if (size == 0)
                break;
            categories.emplace_back(size + 256, 0xEE);
            uint8_t* p = categories.back().data();
            p += (256 - uintptr_t(p) % 256) % 256; // aligned like the module's DMA memory
            if (t.setMemory(handle, c, kind, p, size) != 0)
                return 99;
        }
        t.enableIrq(handle);
        return t.initAdapter(handle);
    }
};

}
