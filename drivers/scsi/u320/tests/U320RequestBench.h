#pragma once

// An adapter block with its memory handed over and its queues reset, on the
// fake chip, and I/O blocks the way the module fills them: enough for the
// request entry, the completion queue and the interrupt entry without a
// bring-up.

#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"

#include <cstring>
#include <utility>
#include <vector>

namespace U320::Testing {

inline std::vector<std::pair<IoBlock*, uint32_t>> completions;
inline std::vector<uint32_t> events;

inline uint32_t completionFake(IoBlock* block)
{
    IoBlockView const b(block, u320Layout.ioBlock);
    completions.emplace_back(block, b.get(IoField::Status));
    return 0;
}

inline void eventFake(OsmAdapterContext*, uint32_t type, uint32_t)
{
    events.push_back(type);
}

inline void addBusOffsetBench(uint32_t* bus, uint32_t n)
{
    *bus += n;
}

// Register 0x4B is two registers: in mode 0x33 events (a written bit clears),
// in mode 0x44 enables.
inline uint8_t events4B;
inline bool events4BAt(uint32_t r)
{
    return r == RegEnables && fake->reg[RegModePointer] == ModeConfig;
}
inline uint8_t read8Events(IoHandle h, uint32_t r)
{
    return events4BAt(h.base + r) ? events4B : fake->read(h.base + r);
}
inline void write8Events(IoHandle h, uint32_t r, uint8_t v)
{
    if (events4BAt(h.base + r))
        events4B &= ~v;
    else
        fake->write(h.base + r, v);
}

inline void write16Fake(IoHandle h, uint32_t r, uint16_t v)
{
    fake->write(h.base + r, uint8_t(v));
    fake->write(h.base + r + 1, uint8_t(v >> 8));
}

// One I/O block with its chip area, a data list, a command and a sense buffer.
struct TestIo {
    alignas(8) uint8_t block[ioBlockWide.size] = {};
    alignas(8) ChipArea area = {};
    DataListElement list[4] = {};
    uint8_t command[commandLengthMax] = {};
    uint8_t sense[senseLengthMax + 1] = {};
    uint8_t options[48] = {};

    TestIo() { view().set(IoField::Completion, uint32_t(uintptr_t(&completionFake))); }

    IoBlock* io() { return reinterpret_cast<IoBlock*>(block); }
    IoBlockView view() { return IoBlockView(io(), u320Layout.ioBlock); }
    IoRequest& request() { return area.request; }

    // The module's fields of a request with the chip area handed over.
    void set(uint32_t function, ChipHandle handle, uint32_t commandLength = 6)
    {
        IoBlockView b = view();
        b.set(IoField::ChipAreaBus, uint32_t(uintptr_t(&area)));
        b.set(IoField::ChipAreaLength, sizeof area);
        b.set(IoField::ChipArea, uint32_t(uintptr_t(&area)));
        b.set(IoField::Function, function);
        b.set(IoField::Handle, handle);
        b.set(IoField::CommandAddress, uint32_t(uintptr_t(command)));
        b.set(IoField::CommandLength, commandLength);
        b.set(IoField::Options, OptionAutoSense);
        b.set(IoField::SenseBuffer, uint32_t(uintptr_t(sense)));
        b.set(IoField::SenseLength, senseLengthMax);
        b.set(IoField::TagType, TagUntagged);
        for (uint32_t i = 0; i < commandLength && i < sizeof command; ++i)
            command[i] = uint8_t(0xC0 + i);
    }

    // One data element of `bytes`, the last one.
    void data(uint32_t bytes)
    {
        list[0] = { 0x1000000, bytes | ::dataListLast };
        IoBlockView b = view();
        b.set(IoField::DataListBus, 0x2000000);
        b.set(IoField::DataListLength, sizeof list);
        b.set(IoField::DataListVirtual, uint32_t(uintptr_t(list)));
    }

    uint32_t status() { return view().get(IoField::Status); }
};

struct RequestBench {
    FakeChip chip;
    alignas(8) uint8_t adapterMemory[adapterBlockBytes] = {};
    OsmAdapterContext context;
    std::vector<std::vector<uint8_t>> memory;
    TargetControlBlock targets[targetsMax] = {};

    AdapterControlBlock& a() { return *reinterpret_cast<AdapterControlBlock*>(adapterMemory); }
    HwContext& hw() { return a().hw; }
    Chip chipOf() { return U320::chipOf(&a()); }
    ChipHandle adapter() { return ChipHandle(uintptr_t(adapterMemory)); }
    ChipHandle target(uint32_t t) { return ChipHandle(uintptr_t(&targets[t])); }

    explicit RequestBench(uint16_t n, SequencerMode mode = ModeLate, uint16_t deviceId = 0x8017,
                          uint8_t revision = 0x10)
    {
        fake = &chip;
        chip.silent = true; // no loader stub runs
        events4B = 0;
        delays = 0;
        completions.clear();
        events.clear();
        memset(pciConfig, 0, sizeof pciConfig);
        AdapterControlBlock& ab = a();
        HwContext& h = ab.hw;
        ab.kind = uint32_t(BlockKind::Adapter);
        ab.context = &context;
        h.context = &context;
        h.controlBlocks = n;
        h.modeIndex = mode;
        h.deviceId = deviceId;
        h.revision = revision;
        h.modePointerCache = ModeUnknown;
        h.settleMilliseconds = 1;
        bindModeRecord(&h);
        ab.access.kind = AccessPorts;
        ab.access.handle2.base = RegHighWindow;
        ab.access.Read8 = read8Events;
        ab.access.Write8 = write8Events;
        ab.access.Write16 = write16Fake;
        ab.callbacks.GetBusAddress = busAddressFake;
        ab.callbacks.AddBusOffset = addBusOffsetBench;
        ab.callbacks.DelayMicroseconds = delayFake;
        ab.callbacks.PciRead32 = pciRead32Fake;
        ab.callbacks.PciWrite32 = pciWrite32Fake;
        ab.callbacks.OsmEvent = eventFake;
        h.registerAccess = &ab.access;
        h.callbacks = &ab.callbacks;
        buildMemoryTable(ab.table, mode, n);
        for (uint32_t k = 0; k < CategoryTableCount; ++k) {
            memory.emplace_back(ab.table[k].size + 256u, 0);
            ab.table[k].address = uint32_t((uintptr_t(memory.back().data()) + 255) & ~uintptr_t(255));
        }
        h.indexRingHigh = reinterpret_cast<uint16_t*>(ab.table[CategoryHighIndexRing].address);
        h.indexRingLow = reinterpret_cast<uint16_t*>(ab.table[CategoryLowIndexRing].address);
        Chip const c = chipOf();
        takeModeMemory(&h, ab.table, c);
        resetResources(c);
        initSequencerQueues(c);
        for (uint32_t t = 0; t < targetsMax; ++t) {
            TargetControlBlock& tb = targets[t];
            tb.kind = uint32_t(BlockKind::Target);
            tb.adapter = &ab;
            tb.target = t;
            tb.hw = { &h, uint8_t(t), 0, &h.targets[t], nullptr };
        }
        chip.reg[RegBusWidth] = 0x0A; // the bus in its idle state
        chip.reg[RegFlushStatus] = FlushBits; // the data channels stop at once
        chip.reg[RegHostControl] = HostInterruptEnable; // running
        chip.reg[RegInterruptStatus] = 0;
        chip.writes.clear();
    }

    // The control block at an index.
    uint8_t* block(uint16_t index) { return hw().descriptors[index].block; }

    // The chip finishes the block of an index: a completion entry.
    void complete(uint16_t index)
    {
        HwContext& h = hw();
        uint8_t* e = h.completionQueue + completionEntryBytes * posted;
        e[completionIndex] = uint8_t(index);
        e[completionIndex + 1] = uint8_t(index >> 8);
        e[completionPassByte] = pass;
        if (++posted == h.completionEntries) {
            posted = 0;
            ++pass;
        }
        chip.reg[RegInterruptStatus] |= InterruptComplete;
    }

    // The module's interrupt thread: entry 19 after entry 18.
    uint32_t interrupt()
    {
        uint32_t const pending = irqPending(adapter());
        if (pending != IrqNone)
            handleIrq(adapter());
        return pending;
    }

    uint16_t delivered() { return uint16_t(chip.reg[RegDeliveredCount] | chip.reg[RegDeliveredCount + 1] << 8); }

    uint32_t posted = 0;
    uint8_t pass = 0;
};

}
