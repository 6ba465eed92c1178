#pragma once

// A chip layer's entry table (78xx or U160: the layout of its program and its
// fill entry) driven in the module's order against the host's model of the
// chip on the simulated machine, in process: the module's callbacks onto the
// machine, memory carved from the machine's RAM, I/O blocks there, and the
// module's interrupt thread as a bounded loop on the test's thread (never
// beside a queueIob call) that serves the adapter only once the model's line
// is raised, by the module's rule.

#include "drivers/scsi/osm/ChipInterface.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/ModuleInterrupt.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ChipLayerOnMachine {

using namespace HostKernel;

constexpr uint32_t sectorBytes = 512;
constexpr uint32_t carveStart = 0x200000; // the layer's memory, in the machine's RAM
constexpr uint32_t ioStart = 0x600000; // the I/O blocks, one per slot number
constexpr uint32_t ioBytes = 0x3000;
constexpr uint32_t ioDataBytes = 0x2000; // 16 blocks
constexpr uint32_t senseBytes = 32;
constexpr uint32_t waitMs = 30000; // for one batch of completions; the layer's waits may run to their bounds
constexpr uint32_t pollMs = 20;

// The machine and the function the layer drives; one at a time.
inline SimulatedMachine* machine = nullptr;
inline uint32_t functionIndex = 0;
inline PciFunctionEntry function {};
inline uint32_t carved = 0;
inline std::vector<uint32_t> events;
inline std::vector<std::pair<IoBlock*, uint32_t>> completions;

inline uint8_t* ram(uint32_t physical)
{
    return machine->ram() + physical;
}

inline uint8_t* carve(uint32_t bytes, uint32_t alignment = 256)
{
    carved = (carved + alignment - 1) & ~(alignment - 1);
    uint8_t* at = ram(carved);
    std::memset(at, 0, bytes);
    carved += bytes;
    return at;
}

inline uint32_t busOf(void const* host)
{
    return uint32_t(static_cast<uint8_t const*>(host) - machine->ram());
}

inline uint32_t mapRegisters(OsmAdapterContext*, uint32_t memory, uint32_t offset, uint32_t length, uint32_t, uint32_t,
                             IoHandle* out)
{
    *out = IoHandle {};
    out->rangeIndex = memory ? 1 : 0;
    out->base = function.barBase[out->rangeIndex] + offset;
    out->length = length;
    return 0;
}

inline uint32_t readRegister(IoHandle handle, uint32_t reg, uint32_t width)
{
    return handle.rangeIndex ? machine->registerRead(handle.base + reg, width)
                             : machine->portRead(uint16_t(handle.base + reg), width);
}

inline void writeRegister(IoHandle handle, uint32_t reg, uint32_t width, uint32_t value)
{
    if (handle.rangeIndex)
        machine->registerWrite(handle.base + reg, width, value);
    else
        machine->portWrite(uint16_t(handle.base + reg), width, value);
}

inline uint8_t read8(IoHandle handle, uint32_t reg)
{
    return uint8_t(readRegister(handle, reg, 1));
}
inline uint16_t read16(IoHandle handle, uint32_t reg)
{
    return uint16_t(readRegister(handle, reg, 2));
}
inline uint32_t read32(IoHandle handle, uint32_t reg)
{
    return readRegister(handle, reg, 4);
}
inline void write8(IoHandle handle, uint32_t reg, uint8_t value)
{
    writeRegister(handle, reg, 1, value);
}
inline void write16(IoHandle handle, uint32_t reg, uint16_t value)
{
    writeRegister(handle, reg, 2, value);
}
inline void write32(IoHandle handle, uint32_t reg, uint32_t value)
{
    writeRegister(handle, reg, 4, value);
}
inline void flush(IoHandle, uint32_t, uint32_t)
{
}

inline uint32_t pciRead32(OsmAdapterContext*, uint32_t offset)
{
    return machine->configRead(functionIndex, offset & 0xFC);
}
inline uint16_t pciRead16(OsmAdapterContext*, uint32_t offset)
{
    return uint16_t(machine->configRead(functionIndex, offset & 0xFC) >> (8 * (offset & 2)));
}
inline uint8_t pciRead8(OsmAdapterContext*, uint32_t offset)
{
    return uint8_t(machine->configRead(functionIndex, offset & 0xFC) >> (8 * (offset & 3)));
}
inline void pciWrite32(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    machine->configWrite(functionIndex, offset & 0xFC, value);
}
inline void pciWrite16(OsmAdapterContext*, uint32_t offset, uint16_t value)
{
    uint32_t const shift = 8 * (offset & 2);
    uint32_t const old = machine->configRead(functionIndex, offset & 0xFC);
    machine->configWrite(functionIndex, offset & 0xFC, (old & ~(0xFFFFu << shift)) | uint32_t(value) << shift);
}
inline void pciWrite8(OsmAdapterContext*, uint32_t offset, uint8_t value)
{
    uint32_t const shift = 8 * (offset & 3);
    uint32_t const old = machine->configRead(functionIndex, offset & 0xFC);
    machine->configWrite(functionIndex, offset & 0xFC, (old & ~(0xFFu << shift)) | uint32_t(value) << shift);
}

inline uint32_t busAddress(OsmAdapterContext*, uint32_t, void* host)
{
    return busOf(host);
}
inline void addBusOffset(uint32_t* bus, uint32_t offset)
{
    *bus += offset;
}
inline void osmEvent(OsmAdapterContext*, uint32_t event, uint32_t)
{
    events.push_back(event);
}
inline uint32_t noSettings(OsmAdapterContext*)
{
    return 0;
}
inline uint32_t settingsRefused(OsmAdapterContext*, ...)
{
    return 1;
}

template <ChipProgramLayout const& Layout> uint32_t completion(IoBlock* block)
{
    completions.emplace_back(block, IoBlockView(block, Layout.ioBlock).get(IoField::Status));
    return 0;
}

// One request's memory in the machine's RAM: the I/O block, its chip area,
// one data-list element, the command, the sense and the data.
template <ChipProgramLayout const& Layout> struct BenchIo {
    uint8_t* base;
    explicit BenchIo(uint32_t slot)
        : base(ram(ioStart + slot * ioBytes))
    {
        std::memset(base, 0, ioBytes);
    }
    IoBlock* block() { return reinterpret_cast<IoBlock*>(base); }
    IoBlockView view() { return IoBlockView(block(), Layout.ioBlock); }
    uint8_t* area() { return base + 0x100; }
    DataListElement* list() { return reinterpret_cast<DataListElement*>(base + 0x300); }
    uint8_t* command() { return base + 0x340; }
    uint8_t* sense() { return base + 0x380; }
    uint8_t* data() { return base + ioBytes - ioDataBytes; }

    // The block for a function on a handle; a command with its data length.
    void set(uint32_t function, ChipHandle handle, uint32_t areaBytes, std::vector<uint8_t> const& cdb = {},
             uint32_t bytes = 0)
    {
        IoBlockView v = view();
        v.set(IoField::ChipAreaBus, busOf(area()));
        v.set(IoField::ChipAreaLength, areaBytes);
        v.set(IoField::ChipArea, uint32_t(uintptr_t(area())));
        v.set(IoField::Completion, uint32_t(uintptr_t(&completion<Layout>)));
        v.set(IoField::Function, function);
        v.set(IoField::Handle, handle);
        v.set(IoField::Status, 0);
        if (function != FunctionScsiCommand)
            return;
        std::memcpy(command(), cdb.data(), cdb.size());
        list()[0] = { busOf(data()), bytes | dataListLast };
        v.set(IoField::Options, OptionAutoSense | OptionModule1 | OptionModule2);
        v.set(IoField::CommandAddress, uint32_t(uintptr_t(command())));
        v.set(IoField::CommandLength, uint32_t(cdb.size()));
        v.set(IoField::DataListBus, busOf(list()));
        v.set(IoField::DataListLength, bytes ? 1 : 0);
        v.set(IoField::DataListVirtual, uint32_t(uintptr_t(list())));
        v.set(IoField::SenseBuffer, busOf(sense()));
        v.set(IoField::SenseLength, senseBytes);
        v.set(IoField::Residual, 0);
        v.set(IoField::SenseReceived, 0);
        v.set(IoField::TagType, TagSimple);
    }
    uint32_t status() { return view().get(IoField::Status); }
};

inline std::vector<uint8_t> rw10(uint8_t opcode, uint32_t first, uint16_t count)
{
    return { opcode,         0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8),
             uint8_t(first), 0, uint8_t(count >> 8),  uint8_t(count),       0 };
}
constexpr uint8_t opTestUnitReady = 0x00;
constexpr uint8_t opRead10 = 0x28;
constexpr uint8_t opWrite10 = 0x2A;

inline std::vector<uint8_t> fileBytes(std::string const& path, uint32_t offset = 0, uint32_t length = 0)
{
    std::ifstream in(path, std::ios::binary);
    if (!length)
        return { std::istreambuf_iterator<char>(in), {} };
    in.seekg(offset);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return bytes;
}

// One adapter of the layer as the module brings it up.
template <ChipProgramLayout const& Layout, FillEntryTable Fill> struct LayerBench {
    using Io = BenchIo<Layout>;

    ChipEntryTable entries {};
    OsmAdapterContext context;
    ChipHandle init = 0;
    ChipHandle adapter = 0;
    std::vector<uint8_t> initMemory = std::vector<uint8_t>(Layout.initBlockBytes);
    std::vector<uint8_t> adapterMemory;
    OsmCallbacks callbacks {};
    uint32_t areaBytes = 0; // of an IoBlock's chip area, from the adapter profile
    std::vector<std::vector<uint8_t>> targetMemory;

    // The layer's adapter block.
    template <class Block> Block& adapterBlock() { return *reinterpret_cast<Block*>(uintptr_t(adapter)); }

    // Through verifyAdapter and the memory categories.
    bool attach()
    {
        Fill(&entries, Layout.entryTableBytes);
        init = entries.createInitBlock(initMemory.data());
        uint32_t const pciId = uint32_t(function.deviceId) << 16 | function.vendorId;
        std::vector<uint8_t> config(Layout.configBytes);
        entries.getConfig(init, reinterpret_cast<ChipConfig*>(config.data()), pciId);
        if (entries.setConfig(init, reinterpret_cast<ChipConfig*>(config.data()), pciId) != 0)
            return false;
        adapterMemory.assign(entries.adapterBlockSize(init, pciId), 0);
        context.pciId = pciId;
        adapter = entries.createAdapterBlock(init, adapterMemory.data(), &context,
                                             PciLocation { 0, function.bus, function.device, function.function },
                                             pciId);
        callbacks.MapIOHandle = mapRegisters;
        callbacks.OsmEvent = osmEvent;
        callbacks.GetBusAddress = busAddress;
        callbacks.AddBusOffset = addBusOffset;
        callbacks.SettingsSizeHook = noSettings;
        callbacks.WriteSettingsHook = settingsRefused;
        callbacks.ReadSettingsHook = settingsRefused;
        callbacks.Read8 = read8;
        callbacks.Read16 = read16;
        callbacks.Read32 = read32;
        callbacks.Write8 = write8;
        callbacks.Write16 = write16;
        callbacks.Write32 = write32;
        callbacks.RegisterWindowHook = flush;
        callbacks.PciRead32 = pciRead32;
        callbacks.PciRead16 = pciRead16;
        callbacks.PciRead8 = pciRead8;
        callbacks.PciWrite32 = pciWrite32;
        callbacks.PciWrite16 = pciWrite16;
        callbacks.PciWrite8 = pciWrite8;
        if (entries.setOsmCallbacks(adapter, &callbacks, Layout.callbackBytes) != 0
            || entries.verifyAdapter(adapter) != 0)
            return false;
        for (uint32_t k = 0;; ++k) {
            uint32_t kind = 0, second = 0, record = 0, alignment = 0;
            uint32_t const bytes = entries.memoryNeeded(init, adapter, pciId, k, &kind, &second, &record, &alignment);
            if (bytes == 0)
                return true;
            if (entries.setMemory(adapter, k, kind, carve(bytes), bytes) != 0)
                return false;
        }
    }

    // One wait of the module's interrupt thread, up to waitMs for the line:
    // true when it was raised and the layer's handler ran.
    bool takeInterrupt(uint32_t lineWaitMs)
    {
        return ModuleInterrupt::serve(*machine, function.interruptLine, entries, adapter, Layout, lineWaitMs);
    }

    // The module's interrupt thread until `count` completions came in all;
    // false when they did not within the bound.
    bool serve(size_t count)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (completions.size() < count && std::chrono::steady_clock::now() < deadline)
            takeInterrupt(pollMs);
        return completions.size() >= count;
    }

    // Queues the block and serves until it is done: its status, 0 when it
    // never ended.
    uint32_t run(Io& io)
    {
        size_t const before = completions.size();
        entries.queueIob(io.block());
        return serve(before + 1) ? io.status() : 0;
    }

    // initAdapter, the profile and the scan; the scan's status.
    uint32_t bringUp()
    {
        entries.enableIrq(adapter);
        if (entries.initAdapter(adapter) != 0)
            return 0;
        std::vector<uint8_t> profile(Layout.profileBytes);
        if (entries.getAdapterProfile(adapter, reinterpret_cast<AdapterProfile*>(profile.data())) != 0)
            return 0;
        std::memcpy(&areaBytes, profile.data() + Layout.profileChipAreaOffset, 4);
        EXPECT_LE(areaBytes, 0x200u) << "the bench's chip area";
        Io scan(0);
        scan.set(FunctionBusScan, adapter, areaBytes);
        return run(scan);
    }

    // The target blocks of every (target, unit) the scan found, in order.
    std::vector<ChipHandle> targets()
    {
        std::vector<ChipHandle> made;
        while (entries.checkTarget(adapter, uint32_t(made.size())) != 0) {
            targetMemory.emplace_back(entries.targetBlockSize(adapter));
            ChipHandle const t = entries.createTargetBlock(adapter, uint32_t(made.size()), targetMemory.back().data());
            if (!t)
                break;
            made.push_back(t);
        }
        return made;
    }

    // A command on a target with its data in the block's data area: its status.
    uint32_t command(Io& io, ChipHandle target, std::vector<uint8_t> const& cdb, uint32_t bytes)
    {
        io.set(FunctionScsiCommand, target, areaBytes, cdb, bytes);
        return run(io);
    }

    // Two blocks of a pattern written at block 1 and read back: the reads and
    // the disk's image file hold them.
    void expectWriteAndReadBack(Io& io, ChipHandle target, std::string const& image, uint8_t seed)
    {
        for (uint32_t i = 0; i < 2 * sectorBytes; ++i)
            io.data()[i] = uint8_t(i * 5 + seed);
        std::vector<uint8_t> const written(io.data(), io.data() + 2 * sectorBytes);
        EXPECT_EQ(command(io, target, rw10(opWrite10, 1, 2), 2 * sectorBytes), uint32_t(StatusGood));
        std::memset(io.data(), 0, 4 * sectorBytes);
        EXPECT_EQ(command(io, target, rw10(opRead10, 1, 2), 2 * sectorBytes), uint32_t(StatusGood));
        EXPECT_TRUE(std::equal(written.begin(), written.end(), io.data()));
        std::vector<uint8_t> const after = fileBytes(image, sectorBytes, 2 * sectorBytes);
        EXPECT_EQ(after, written);
    }

    // The power-on unit attention of the target's disk is taken before the
    // test's commands.
    void settle(ChipHandle target)
    {
        for (int i = 0; i < 3; ++i) {
            Io io(0);
            if (command(io, target, { opTestUnitReady, 0, 0, 0, 0, 0 }, 0) == StatusGood)
                return;
        }
    }
};

// The machine of the text, with the model (when there is one) in slot 6 and
// QEMU's disks on its bus.
inline std::unique_ptr<SimulatedMachine> start(std::string const& text, std::unique_ptr<DeviceModel> model,
                                               std::string const& qemu, std::vector<MachineDisk> const& targets = {})
{
    // The layer's clock (which stands still) and log lines; no call records,
    // which a wait's reads of the clock would fill.
    FakeKernel::start().setRecording(false);
    MachineDescription description;
    std::string error;
    EXPECT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::vector<ModelPlacement> models;
    if (model) {
        models.resize(1);
        models[0].model = std::move(model);
        models[0].slot = 6;
        models[0].targets = targets;
    }
    std::unique_ptr<SimulatedMachine> made = SimulatedMachine::create(description, qemu, MachineTest::collect, error,
                                                                      std::move(models));
    EXPECT_TRUE(made) << error << MachineTest::logText();
    if (!made)
        return made;
    machine = made.get();
    carved = carveStart;
    events.clear();
    completions.clear();
    bool found = false;
    for (functionIndex = 0; functionIndex < made->functionCount() && !found; ++functionIndex)
        found = made->functionEntry(functionIndex, function) && function.device == 6;
    --functionIndex;
    EXPECT_TRUE(found);
    return made;
}

// A disk of the machine at a target.
inline MachineDisk diskAt(uint8_t unit, std::string const& path)
{
    MachineDisk disk;
    disk.key = "target" + std::to_string(unit);
    disk.unit = unit;
    disk.path = path;
    return disk;
}

}
