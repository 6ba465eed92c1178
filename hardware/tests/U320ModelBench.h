#pragma once

// The U320 chip layer on the host's model of the chip with QEMU's scsi-hd
// disks on its bus, for tests: a machine with the model and two disks, the
// module's callbacks onto the model, I/O blocks in the machine's RAM, and the
// module's interrupt thread as a bounded loop on the model's line.
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/tests/U320EntryBench.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/U320Model.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/ModuleInterrupt.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace U320;
using namespace HostKernel;
using MachineTest::logText;

namespace {

constexpr uint8_t lateRevision = 0x10;
constexpr uint32_t blockBytes = 512;
constexpr uint32_t memoryAt = 0x200000; // the layer's DMA memory in the machine's RAM
constexpr uint32_t ioAt = 0x300000; // the I/O blocks' chip areas, lists and data
constexpr uint32_t ioBytes = 0x4000;
constexpr uint32_t requestsInFlight = 12;
constexpr uint32_t modelSlot = 6;
constexpr uint32_t serveMs = 20000;
constexpr uint32_t lineWaitMs = 20;

SimulatedMachine* machine;
U320Model* model;
std::string images[3]; // target 2 is left alone until the sense test meets its unit attention
std::vector<std::pair<IoBlock*, uint32_t>> completions;

inline uint8_t* ram(uint32_t physical)
{
    return machine->ram() + physical;
}
inline uint32_t physical(void const* p)
{
    return uint32_t(static_cast<uint8_t const*>(p) - machine->ram());
}

inline uint8_t read8Model(IoHandle h, uint32_t reg)
{
    return uint8_t(model->ioRead(h.rangeIndex == RangeHighPorts ? U320Model::barHigh : U320Model::barLow, reg, 1));
}
inline uint16_t read16Model(IoHandle h, uint32_t reg)
{
    return uint16_t(model->ioRead(h.rangeIndex == RangeHighPorts ? U320Model::barHigh : U320Model::barLow, reg, 2));
}
inline void write8Model(IoHandle h, uint32_t reg, uint8_t value)
{
    model->ioWrite(h.rangeIndex == RangeHighPorts ? U320Model::barHigh : U320Model::barLow, reg, 1, value);
}
inline void write16Model(IoHandle h, uint32_t reg, uint16_t value)
{
    model->ioWrite(h.rangeIndex == RangeHighPorts ? U320Model::barHigh : U320Model::barLow, reg, 2, value);
}
inline uint32_t mapModel(OsmAdapterContext*, uint32_t range, uint32_t, uint32_t length, uint32_t, uint32_t,
                         IoHandle* out)
{
    *out = {};
    out->rangeIndex = range;
    out->length = length;
    return 0;
}
inline uint32_t busAddressModel(OsmAdapterContext*, uint32_t, void* address)
{
    return physical(address);
}
inline void addBusOffsetModel(uint32_t* bus, uint32_t n)
{
    *bus += n;
}
uint32_t pciCommand;
inline uint32_t pciRead32Model(OsmAdapterContext*, uint32_t offset)
{
    switch (offset) {
    case 0x00:
        return uint32_t(model->deviceId()) << 16 | model->vendorId();
    case 0x04:
        return pciCommand;
    case 0x08:
        return model->classCode() << 8 | model->revisionId();
    case 0x2C:
        return model->subsystemIds();
    default:
        return offset >= DeviceModel::ownConfigStart ? model->configRead(offset) : 0;
    }
}
inline void pciWrite32Model(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    if (offset == 0x04)
        pciCommand = value;
    else if (offset >= DeviceModel::ownConfigStart)
        model->configWrite(offset, value);
}
// A test whose layer waits out whole poll bounds (a bus the model does not
// play) lets the delays pass at once.
bool delaysPassAtOnce = false;
inline void delayModel(OsmAdapterContext*, uint32_t microseconds)
{
    if (delaysPassAtOnce)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
inline void eventModel(OsmAdapterContext*, uint32_t, uint32_t)
{
}
inline uint32_t completionModel(IoBlock* block)
{
    completions.emplace_back(block, IoBlockView(block, u320Layout.ioBlock).get(IoField::Status));
    return 0;
}

// One I/O block in the machine's RAM: the block, its chip area, a data list
// of one element, the command and the data.
struct Io {
    uint8_t* base;
    explicit Io(uint32_t slot)
        : base(ram(ioAt + slot * ioBytes))
    {
        std::memset(base, 0, ioBytes);
    }
    IoBlock* block() { return reinterpret_cast<IoBlock*>(base); }
    IoBlockView view() { return IoBlockView(block(), u320Layout.ioBlock); }
    uint8_t* area() { return base + 0x100; }
    DataListElement* list() { return reinterpret_cast<DataListElement*>(base + 0x200); }
    uint8_t* command() { return base + 0x300; }
    uint8_t* sense() { return base + 0x400; }
    uint8_t* data() { return base + 0x800; }

    void set(uint32_t function, ChipHandle handle, std::vector<uint8_t> const& cdb = {}, uint32_t bytes = 0)
    {
        IoBlockView b = view();
        b.set(IoField::ChipAreaBus, physical(area()));
        b.set(IoField::ChipAreaLength, sizeof(ChipArea));
        b.set(IoField::ChipArea, uint32_t(uintptr_t(area())));
        b.set(IoField::Completion, uint32_t(uintptr_t(&completionModel)));
        b.set(IoField::Function, function);
        b.set(IoField::Handle, handle);
        b.set(IoField::Options, OptionAutoSense);
        b.set(IoField::TagType, TagUntagged);
        if (!cdb.empty())
            std::memcpy(command(), cdb.data(), cdb.size());
        b.set(IoField::CommandAddress, uint32_t(uintptr_t(command())));
        b.set(IoField::CommandLength, uint32_t(cdb.size()));
        b.set(IoField::SenseBuffer, uint32_t(uintptr_t(sense())));
        b.set(IoField::SenseLength, 252);
        if (bytes) {
            list()[0] = { physical(data()), bytes | ::dataListLast };
            b.set(IoField::DataListBus, physical(list()));
            b.set(IoField::DataListLength, sizeof(DataListElement));
            b.set(IoField::DataListVirtual, uint32_t(uintptr_t(list())));
        }
    }
    uint32_t status() { return view().get(IoField::Status); }
};

inline std::vector<uint8_t> cdb10(uint8_t op, uint32_t lba, uint16_t blocks)
{
    return { op,           0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
             uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks),    0 };
}
inline std::vector<uint8_t> cdb16(uint8_t op, uint32_t lba, uint16_t blocks)
{
    std::vector<uint8_t> c(16, 0);
    c[0] = op;
    for (uint32_t i = 0; i < 4; ++i)
        c[9 - i] = uint8_t(lba >> (8 * i));
    c[12] = uint8_t(blocks >> 8);
    c[13] = uint8_t(blocks);
    return c;
}
constexpr uint8_t opTestUnitReady = 0x00;
constexpr uint8_t opRead10 = 0x28;
constexpr uint8_t opWrite10 = 0x2A;
constexpr uint8_t opRead16 = 0x88;
constexpr uint8_t opReadCapacity10 = 0x25;

inline std::vector<uint8_t> fileBytes(std::string const& path, uint32_t offset, uint32_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return bytes;
}

// The module's side of the layer on the model: Model is the model class the
// machine gets (a test's subclass may inject faults).
template <class Model> class U320ModelBench : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start(); // the layer's log lines
        qemu = QemuProcess::find();
        if (qemu.empty())
            return;
        directory = new MachineTest::MachineDirectory;
        images[0] = directory->image("t0.img", 5);
        images[1] = directory->image("t1.img", 11);
        images[2] = directory->image("t2.img", 3);
        MachineDescription description;
        std::string error;
        std::string const text = "machine = pc\nmemory = 32M\n";
        if (!parseMachineText(text.data(), text.size(), description, error))
            return;
        ModelPlacement placement;
        auto owned = std::make_unique<Model>(U320Model::defaultDevice, lateRevision);
        model = owned.get();
        placement.model = std::move(owned);
        placement.slot = modelSlot;
        for (uint32_t t : { 0u, 1u, 2u }) {
            MachineDisk disk;
            disk.key = "target" + std::to_string(t);
            disk.unit = t;
            disk.path = images[t];
            placement.targets.push_back(disk);
        }
        std::vector<ModelPlacement> models;
        models.push_back(std::move(placement));
        machine = SimulatedMachine::create(description, qemu, MachineTest::collect, error, std::move(models)).release();
        if (!machine)
            setupError = error;
        else
            interruptLine = ModuleInterrupt::lineOf(*machine, modelSlot);
    }

    static void TearDownTestSuite()
    {
        delete machine;
        machine = nullptr;
        delete directory;
        directory = nullptr;
    }

    void SetUp() override
    {
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        ASSERT_TRUE(machine) << setupError << "\n" << logText();
        completions.clear();
        pciCommand = PciCommandIo;
        OsmCallbacks& c = callbacks;
        c.MapIOHandle = mapModel;
        c.GetBusAddress = busAddressModel;
        c.AddBusOffset = addBusOffsetModel;
        c.Read8 = read8Model;
        c.Read16 = read16Model;
        c.Write8 = write8Model;
        c.Write16 = write16Model;
        c.PciRead32 = pciRead32Model;
        c.PciWrite32 = pciWrite32Model;
        c.DelayMicroseconds = delayModel;
        c.OsmEvent = eventModel;
        bench.bringUp(c, &context, pciRead32Model(nullptr, 0));
        ASSERT_EQ(bench.table.verifyAdapter(bench.adapter), Accepted);
        uint32_t next = memoryAt;
        bench.giveMemory(pciRead32Model(nullptr, 0), [&](uint32_t, uint32_t* bytes) -> uint8_t* {
            uint8_t* at = ram(next);
            std::memset(at, 0, *bytes);
            next += (*bytes + 0xFFF) & ~0xFFFu;
            return at;
        });
        bench.table.enableIrq(bench.adapter);
        ASSERT_EQ(bench.table.initAdapter(bench.adapter), Accepted);
        for (uint32_t t = 0; t < 3; ++t) {
            targets[t] = {};
            TargetControlBlock& tb = targets[t];
            tb.kind = uint32_t(BlockKind::Target);
            tb.adapter = &bench.block();
            tb.target = t;
            tb.hw = { &bench.hw(), uint8_t(t), 0, &bench.hw().targets[t], nullptr };
        }
    }

    ChipHandle target(uint32_t t) { return ChipHandle(uintptr_t(&targets[t])); }

    // The module's interrupt thread until `count` completions came (bounded):
    // the adapter is served when the model's line is raised.
    bool serve(size_t count)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(serveMs);
        while (completions.size() < count && std::chrono::steady_clock::now() < deadline)
            serveOnce(lineWaitMs);
        return completions.size() >= count;
    }

    // One wait of the interrupt thread: true when the line rose and the layer
    // handled it.
    bool serveOnce(uint32_t waitMs)
    {
        return ModuleInterrupt::serve(*machine, interruptLine, bench.table, bench.adapter, u320Layout, waitMs);
    }

    // Queues one request and serves until it is done: its status.
    uint32_t run(Io& io)
    {
        size_t const before = completions.size();
        bench.table.queueIob(io.block());
        if (!serve(before + 1))
            return 0;
        return io.status();
    }

    // The disk's power-on unit attention is taken before the test's commands.
    void settle(uint32_t t)
    {
        for (int i = 0; i < 3; ++i) {
            Io io(0);
            io.set(IoCommand, target(t), { opTestUnitReady, 0, 0, 0, 0, 0 });
            if (run(io) == StatusGood)
                return;
        }
    }

    static inline std::string qemu;
    static inline std::string setupError;
    static inline uint32_t interruptLine = 0;
    static inline MachineTest::MachineDirectory* directory = nullptr;
    Testing::EntryBench bench;
    OsmCallbacks callbacks = {};
    OsmAdapterContext context;
    TargetControlBlock targets[3] = {};
};

}
