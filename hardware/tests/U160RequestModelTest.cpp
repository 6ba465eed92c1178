// The U160 chip layer's entry table driven in the module's order against the
// host's model of the chip on the simulated machine, in process, in modes 0,
// 4 and 7, and against the 78xx model's boards in modes 0 and 3: bring-up, the
// bus scan finding QEMU's disk, the sense after its unit attention, and blocks
// read and written byte for byte (the interrupt path runs on the test's
// thread, never beside a queueIob call, and only once the model's line is
// raised, by the module's rule).
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160State.h"
#include "hardware/Chip78xxBoard.h"
#include "hardware/MachineFile.h"
#include "hardware/QemuProcess.h"
#include "hardware/SimulatedMachine.h"
#include "hardware/U160Model.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/ModuleInterrupt.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace HostKernel;

namespace {

constexpr uint32_t sectorBytes = 512;
constexpr uint32_t carveStart = 0x200000; // the memory the test gives the layer, in the machine's RAM
constexpr uint32_t waitMs = 20000;
constexpr uint32_t lineWaitMs = 20; // one wait of the interrupt thread, then the deadline is looked at

// The machine and the function the layer drives; one at a time.
SimulatedMachine* machine;
uint32_t functionIndex;
PciFunctionEntry function;
uint32_t carved;
std::vector<uint32_t> events;
bool completedFlag;

uint8_t* carve(uint32_t bytes, uint32_t alignment = 256)
{
    carved = (carved + alignment - 1) & ~(alignment - 1);
    uint8_t* at = machine->ram() + carved;
    std::memset(at, 0, bytes);
    carved += bytes;
    return at;
}

uint32_t busOf(void const* host)
{
    return uint32_t(static_cast<uint8_t const*>(host) - machine->ram());
}

uint32_t mapRegisters(OsmAdapterContext*, uint32_t memory, uint32_t offset, uint32_t length, uint32_t, uint32_t,
                      IoHandle* out)
{
    *out = IoHandle {};
    out->rangeIndex = memory ? 1 : 0;
    out->base = function.barBase[out->rangeIndex] + offset;
    out->length = length;
    return 0;
}

uint32_t readRegister(IoHandle handle, uint32_t reg, uint32_t width)
{
    return handle.rangeIndex ? machine->registerRead(handle.base + reg, width)
                             : machine->portRead(uint16_t(handle.base + reg), width);
}

void writeRegister(IoHandle handle, uint32_t reg, uint32_t width, uint32_t value)
{
    if (handle.rangeIndex)
        machine->registerWrite(handle.base + reg, width, value);
    else
        machine->portWrite(uint16_t(handle.base + reg), width, value);
}

uint8_t read8(IoHandle handle, uint32_t reg)
{
    return uint8_t(readRegister(handle, reg, 1));
}
uint16_t read16(IoHandle handle, uint32_t reg)
{
    return uint16_t(readRegister(handle, reg, 2));
}
uint32_t read32(IoHandle handle, uint32_t reg)
{
    return readRegister(handle, reg, 4);
}
void write8(IoHandle handle, uint32_t reg, uint8_t value)
{
    writeRegister(handle, reg, 1, value);
}
void write16(IoHandle handle, uint32_t reg, uint16_t value)
{
    writeRegister(handle, reg, 2, value);
}
void write32(IoHandle handle, uint32_t reg, uint32_t value)
{
    writeRegister(handle, reg, 4, value);
}
void flush(IoHandle, uint32_t, uint32_t)
{
}

uint32_t pciRead32(OsmAdapterContext*, uint32_t offset)
{
    return machine->configRead(functionIndex, offset & 0xFC);
}
uint16_t pciRead16(OsmAdapterContext*, uint32_t offset)
{
    return uint16_t(machine->configRead(functionIndex, offset & 0xFC) >> (8 * (offset & 2)));
}
uint8_t pciRead8(OsmAdapterContext*, uint32_t offset)
{
    return uint8_t(machine->configRead(functionIndex, offset & 0xFC) >> (8 * (offset & 3)));
}
void pciWrite32(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    machine->configWrite(functionIndex, offset & 0xFC, value);
}
void pciWrite16(OsmAdapterContext*, uint32_t offset, uint16_t value)
{
    uint32_t const shift = 8 * (offset & 2);
    uint32_t const old = machine->configRead(functionIndex, offset & 0xFC);
    machine->configWrite(functionIndex, offset & 0xFC, (old & ~(0xFFFFu << shift)) | uint32_t(value) << shift);
}
void pciWrite8(OsmAdapterContext*, uint32_t offset, uint8_t value)
{
    uint32_t const shift = 8 * (offset & 3);
    uint32_t const old = machine->configRead(functionIndex, offset & 0xFC);
    machine->configWrite(functionIndex, offset & 0xFC, (old & ~(0xFFu << shift)) | uint32_t(value) << shift);
}

uint32_t busAddress(OsmAdapterContext*, uint32_t, void* host)
{
    return busOf(host);
}
void addBusOffset(uint32_t* bus, uint32_t offset)
{
    *bus += offset;
}
void osmEvent(OsmAdapterContext*, uint32_t event, uint32_t)
{
    events.push_back(event);
}
uint32_t noSettings(OsmAdapterContext*)
{
    return 0;
}
uint32_t settingsRefused(OsmAdapterContext*, ...)
{
    return 1;
}

uint32_t completion(IoBlock*)
{
    completedFlag = true;
    return 0;
}

// One adapter as the module brings it up.
struct Layer {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    ChipEntryTable entries {};
    OsmAdapterContext context;
    ChipHandle init = 0;
    ChipHandle adapter = 0;
    std::vector<uint8_t> initMemory = std::vector<uint8_t>(U160Layout.initBlockBytes);
    std::vector<uint8_t> adapterMemory;
    OsmCallbacks callbacks {};
    uint8_t* block = nullptr;

    U160::AdapterBlock& adapterBlock() { return *reinterpret_cast<U160::AdapterBlock*>(uintptr_t(adapter)); }
    IoBlockView io() { return IoBlockView(reinterpret_cast<IoBlock*>(block), U160Layout.ioBlock); }

    // Through verifyAdapter and the memory categories.
    bool attach()
    {
        u160FillEntryTable(&entries, U160Layout.entryTableBytes);
        init = entries.createInitBlock(initMemory.data());
        uint32_t const pciId = uint32_t(function.deviceId) << 16 | function.vendorId;
        std::vector<uint8_t> config(U160Layout.configBytes);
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
        if (entries.setOsmCallbacks(adapter, &callbacks, U160Layout.callbackBytes) != 0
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

    // The interrupt path until the block completes (bounded).
    bool await()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!completedFlag && std::chrono::steady_clock::now() < deadline) {
            ModuleInterrupt::serve(*machine, function.interruptLine, entries, adapter, U160Layout, lineWaitMs);
        }
        return completedFlag;
    }

    // initAdapter, the profile and the scan; the scan's status.
    uint32_t bringUp()
    {
        entries.enableIrq(adapter);
        if (entries.initAdapter(adapter) != 0)
            return 0;
        std::vector<uint8_t> profile(U160Layout.profileBytes);
        if (entries.getAdapterProfile(adapter, reinterpret_cast<AdapterProfile*>(profile.data())) != 0)
            return 0;
        uint32_t area = 0;
        std::memcpy(&area, profile.data() + U160Layout.profileChipAreaOffset, 4);
        block = carve(U160Layout.ioBlock.size);
        uint8_t* chipArea = carve(area);
        io().set(IoField::Handle, adapter);
        io().set(IoField::ChipAreaBus, busOf(chipArea));
        io().set(IoField::ChipAreaLength, area);
        io().set(IoField::ChipArea, uint32_t(uintptr_t(chipArea)));
        io().set(IoField::Completion, uint32_t(uintptr_t(&completion)));
        io().set(IoField::Function, FunctionBusScan);
        completedFlag = false;
        entries.queueIob(reinterpret_cast<IoBlock*>(block));
        if (!await())
            return 0;
        return io().get(IoField::Status);
    }

    // A command to the target block with one data element; its status.
    uint32_t command(ChipHandle target, std::vector<uint8_t> const& cdb, uint8_t* data, uint32_t length, uint8_t* sense)
    {
        uint8_t* cdbCopy = carve(32);
        std::memcpy(cdbCopy, cdb.data(), cdb.size());
        auto* element = reinterpret_cast<DataListElement*>(carve(sizeof(DataListElement)));
        element->busAddress = busOf(data);
        element->byteCount = length | DataListLast;
        IoBlockView view = io();
        view.set(IoField::Function, FunctionScsiCommand);
        view.set(IoField::Handle, target);
        view.set(IoField::Status, 0);
        view.set(IoField::Options, OptionAutoSense | OptionModule1 | OptionModule2);
        view.set(IoField::CommandAddress, uint32_t(uintptr_t(cdbCopy)));
        view.set(IoField::CommandLength, uint32_t(cdb.size()));
        view.set(IoField::DataListBus, busOf(element));
        view.set(IoField::DataListLength, length ? 1 : 0);
        view.set(IoField::DataListVirtual, uint32_t(uintptr_t(element)));
        view.set(IoField::SenseBuffer, busOf(sense));
        view.set(IoField::SenseLength, 32);
        view.set(IoField::Residual, 0);
        view.set(IoField::SenseReceived, 0);
        view.set(IoField::TagType, TagSimple);
        completedFlag = false;
        entries.queueIob(reinterpret_cast<IoBlock*>(block));
        if (!await())
            return 0;
        return view.get(IoField::Status);
    }
};

std::vector<uint8_t> rw10(uint8_t opcode, uint32_t first, uint16_t count)
{
    return { opcode,         0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8),
             uint8_t(first), 0, uint8_t(count >> 8),  uint8_t(count),       0 };
}

// The machine of the text, with the given model in slot 6 when there is one.
std::unique_ptr<SimulatedMachine> start(std::string const& text, std::unique_ptr<DeviceModel> model,
                                        std::string const& qemu, std::vector<MachineDisk> const& targets = {})
{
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
    bool found = false;
    for (functionIndex = 0; functionIndex < made->functionCount() && !found; ++functionIndex)
        found = made->functionEntry(functionIndex, function) && function.device == 6;
    --functionIndex;
    EXPECT_TRUE(found);
    return made;
}

}

// The U160 model's boards in modes 0, 4 and 7, and the 78xx model's boards,
// which the U160 layer drives in modes 0 and 3 (the layer serves the family).
TEST(U160RequestModel, TheScanFindsTheDiskAndItsBlocksCopyByteForByteInModes0And4And7AndOnThe78xxBoards)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    struct Board {
        char const* what;
        std::function<std::unique_ptr<DeviceModel>()> make;
        uint8_t mode;
    };
    auto const u160 = [](uint8_t mode) {
        return [mode] { return std::make_unique<U160Model>(U160Model::board(mode)); };
    };
    Board const boards[] = {
        { "U160 board, mode 0", u160(U160::Mode0), U160::Mode0 },
        { "U160 board, mode 4", u160(U160::Mode4), U160::Mode4 },
        { "U160 board, mode 7", u160(U160::Mode7), U160::Mode7 },
        { "78xx board of family 0x789x", [] { return std::make_unique<Chip78xxBoard>(); }, U160::Mode0 },
        { "78xx board in mode 3", [] { return std::make_unique<Chip78xxBoard>(Chip78xxModel::mode3Board()); },
          U160::Mode3 },
    };
    for (Board const& board : boards) {
        SCOPED_TRACE(board.what);
        uint8_t const mode = board.mode;
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(9 + mode));
        MachineDisk disk;
        disk.key = "target2";
        disk.unit = 2;
        disk.path = image;
        std::unique_ptr<SimulatedMachine> made = start("machine = pc\nmemory = 32M\n", board.make(), qemu, { disk });
        ASSERT_TRUE(made);
        Layer layer;
        ASSERT_TRUE(layer.attach());
        EXPECT_EQ(layer.adapterBlock().hardware.modeIndex, mode);
        ASSERT_EQ(layer.bringUp(), uint32_t(StatusGood)) << MachineTest::logText();
        ASSERT_NE(layer.entries.checkTarget(layer.adapter, 0), 0u);
        std::vector<uint8_t> targetMemory(layer.entries.targetBlockSize(layer.adapter));
        ChipHandle const target = layer.entries.createTargetBlock(layer.adapter, 0, targetMemory.data());
        ASSERT_NE(target, 0u);
        EXPECT_EQ(layer.entries.validateTarget(target), 0u);
        EXPECT_EQ(layer.entries.checkTarget(layer.adapter, 1), 0u);

        uint8_t* sense = carve(32);
        uint8_t* data = carve(4 * sectorBytes);
        std::ifstream file(image, std::ios::binary);
        std::vector<uint8_t> const before((std::istreambuf_iterator<char>(file)), {});
        ASSERT_GE(before.size(), 8 * sectorBytes);
        // The scan's commands met the power-on unit attention; a read goes through now.
        uint32_t status = layer.command(target, rw10(0x28, 4, 4), data, 4 * sectorBytes, sense);
        if (status == 0x02u) {
            EXPECT_EQ(sense[2] & 0x0F, 0x06);
            status = layer.command(target, rw10(0x28, 4, 4), data, 4 * sectorBytes, sense);
        }
        EXPECT_EQ(status, uint32_t(StatusGood)) << MachineTest::logText();
        EXPECT_TRUE(std::equal(data, data + 4 * sectorBytes, before.begin() + 4 * sectorBytes));

        for (uint32_t i = 0; i < 2 * sectorBytes; ++i)
            data[i] = uint8_t(i * 5 + mode);
        std::vector<uint8_t> const written(data, data + 2 * sectorBytes);
        EXPECT_EQ(layer.command(target, rw10(0x2A, 1, 2), data, 2 * sectorBytes, sense), uint32_t(StatusGood));
        std::memset(data, 0, 4 * sectorBytes);
        EXPECT_EQ(layer.command(target, rw10(0x28, 1, 2), data, 2 * sectorBytes, sense), uint32_t(StatusGood));
        EXPECT_TRUE(std::equal(written.begin(), written.end(), data));
        std::ifstream again(image, std::ios::binary);
        std::vector<uint8_t> const after((std::istreambuf_iterator<char>(again)), {});
        EXPECT_TRUE(std::equal(written.begin(), written.end(), after.begin() + sectorBytes));
    }
}
