// The U320 chip layer's own routines run against the host's model of the chip:
// program load in chunks through the loader stub, the program's start, the
// control-block page probe and the chip state each leaves behind.
#include "hardware/scsi/U320Model.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Sequencer.h"
#include "drivers/scsi/u320/tests/U320EntryBench.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/tests/MachineTestSupport.h"
#include "platform/virtio/VirtioScsi.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace U320;
using HostKernel::U320Model;

namespace {

constexpr uint16_t device = 0x801F; // chip class 0x8010
constexpr uint8_t earlyRevision = 3;
constexpr uint8_t lateRevision = 0x10;

std::vector<uint8_t> program(int mode)
{
    std::ifstream in(std::string(U320_PROGRAM_DIR) + "/u320-mode" + std::to_string(mode) + ".seq", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> stub(char digit)
{
    std::string const text = std::string(placeholderStubStart) + digit + '\n';
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Its k-th chunk of a load answers code 2.
class FaultyChunkModel : public U320Model {
public:
    FaultyChunkModel(uint8_t revision, uint32_t failing)
        : U320Model(device, revision)
        , m_failing(failing)
    {
    }

protected:
    uint8_t chunkCode(uint32_t chunk) override { return chunk == m_failing ? 2 : U320Model::chunkCode(chunk); }

private:
    uint32_t m_failing;
};

// The machine around the model: the layer's control-block memory is all the
// DMA may reach; its transfers are counted.
struct StagingDma : HostKernel::DmaWindow {
    std::vector<uint8_t> memory = std::vector<uint8_t>(controlBlockPagesMax * controlBlockRecordBytes
                                                       + controlBlockRecordBytes);
    std::mutex lock;
    std::vector<uint32_t> reads;

    bool holds(uint32_t physical, uint32_t length)
    {
        uint32_t const base = uint32_t(uintptr_t(memory.data()));
        return length > 0 && physical >= base && physical - base <= memory.size()
            && length <= memory.size() - (physical - base);
    }
    bool read(uint32_t physical, void* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        reads.push_back(length);
        if (!holds(physical, length))
            return false;
        std::memcpy(buffer, reinterpret_cast<uint8_t const*>(uintptr_t(physical)), length);
        return true;
    }
    bool write(uint32_t, void const*, uint32_t) override { return false; }
    size_t readCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return reads.size();
    }
};

struct Line : HostKernel::InterruptOutput {
    void setLevel(bool) override {}
};

U320Model* chipModel;

uint8_t readModel(IoHandle handle, uint32_t reg)
{
    if (handle.rangeIndex == U320Model::barMemory)
        return uint8_t(chipModel->memoryRead(handle.rangeIndex, reg, 1));
    return uint8_t(chipModel->ioRead(handle.rangeIndex, reg, 1));
}

void writeModel(IoHandle handle, uint32_t reg, uint8_t value)
{
    if (handle.rangeIndex == U320Model::barMemory)
        chipModel->memoryWrite(handle.rangeIndex, reg, 1, value);
    else
        chipModel->ioWrite(handle.rangeIndex, reg, 1, value);
}

uint32_t busAddress(OsmAdapterContext*, uint32_t, void* address)
{
    return uint32_t(uintptr_t(address));
}

// The layer's waits count delays: each one lets the sequencer thread run, and
// now and then the test sleeps, so a wait for a silent chip ends soon.
void delayMicroseconds(OsmAdapterContext*, uint32_t)
{
    static uint32_t delays;
    if (++delays % 4096 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        std::this_thread::yield();
}

// One adapter: the model on its sequencer thread and the layer's view of it.
struct Bench {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    explicit Bench(std::unique_ptr<U320Model> made, uint32_t accessKind = AccessPorts)
        : model(std::move(made))
        , sequencer([this] { model->sequencerStep(); })
    {
        chipModel = model.get();
        model->attach(HostKernel::ModelServices { dma, line, sequencer, nullptr });
        sequencer.start();
        callbacks.GetBusAddress = busAddress;
        callbacks.DelayMicroseconds = delayMicroseconds;
        access.kind = accessKind;
        access.handle1.rangeIndex = accessKind == AccessMemory ? U320Model::barMemory : U320Model::barLow;
        access.handle2.rangeIndex = U320Model::barHigh;
        access.Read8 = readModel;
        access.Write8 = writeModel;
        hw.controlBlocks = controlBlockPagesMax;
        hw.deviceId = model->deviceId();
        hw.revision = model->revisionId();
        hw.modePointerCache = ModeUnknown;
        chip = Chip { &hw, &access, &callbacks, dma.memory.data() };
    }
    ~Bench()
    {
        sequencer.stop();
        chipModel = nullptr;
    }

    uint8_t reg(uint32_t index) { return read8(chip, index); }
    uint8_t regIn(uint8_t mode, uint32_t index)
    {
        setModePointer(chip, mode);
        return read8(chip, index);
    }
    void set(uint8_t mode, uint32_t index, uint8_t value)
    {
        setModePointer(chip, mode);
        write8(chip, index, value);
    }

    std::unique_ptr<U320Model> model;
    StagingDma dma;
    Line line;
    HostKernel::SequencerThread sequencer;
    OsmCallbacks callbacks {};
    RegisterAccess access {};
    HwContext hw {};
    Chip chip {};
};

constexpr uint32_t savedEnables[] = { 0x4B, 0x57, 0x4D, 0x50, 0x51, 0x54, 0x55 };

// Brings the chip out of reset, paused, in mode 0x00 with the registers a load
// saves holding values of their own.
void prepare(Bench& bench)
{
    writeHostControl(bench.chip, HostPause);
    for (uint32_t i = 0; i < std::size(savedEnables); ++i)
        bench.set(ModeEnables, savedEnables[i], uint8_t(0x30 + i));
    bench.set(ModeConfig, RegSequencerControl, 0x10);
    bench.set(0x00, RegModePointer, 0x00);
    bench.hw.modePointerCache = 0x00;
}

void expectStateAsPrepared(Bench& bench)
{
    EXPECT_EQ(bench.reg(RegModePointer), 0x00);
    EXPECT_EQ(bench.reg(RegHostControl), HostPause);
    EXPECT_EQ(bench.reg(RegInterruptStatus) & InterruptSequencer, 0);
    EXPECT_EQ(bench.reg(RegSequencerControl), 0x10);
    for (uint32_t i = 0; i < std::size(savedEnables); ++i)
        EXPECT_EQ(bench.regIn(ModeEnables, savedEnables[i]), 0x30 + i) << std::hex << savedEnables[i];
    bench.set(0x00, RegModePointer, 0x00);
}

TEST(u320_start_model, AnEarlyChipLoadsImageAInEighteenChunksThroughTheStubAtTheEndOfProgramMemory)
{
    std::vector<uint8_t> const image = program(0);
    ASSERT_EQ(image.size(), programBytesEarly);
    for (uint32_t kind : { AccessPorts, AccessMemory }) {
        Bench bench(std::make_unique<U320Model>(device, earlyRevision), kind);
        prepare(bench);
        std::vector<uint8_t> const loader = stub('0');
        ASSERT_EQ(loadSequencerProgram(bench.chip, image.data(), image.size(), loader.data(), loader.size()), 0);

        std::vector<uint32_t> expected(17, earlyChunkMax);
        expected.push_back(12);
        EXPECT_EQ(bench.dma.reads, expected);
        std::vector<uint8_t> const memory = bench.model->programMemory();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
        EXPECT_TRUE(std::equal(loader.begin(), loader.end(), memory.end() - loaderStubBytes));
        // The program counter stays on the stub: instruction 2043.
        EXPECT_EQ(bench.reg(RegProgramCounterLow), 0xFB);
        EXPECT_EQ(bench.reg(RegProgramCounterHigh), 0x07);
        EXPECT_EQ(std::count(bench.dma.memory.begin(), bench.dma.memory.end(), 0), bench.dma.memory.size());
        expectStateAsPrepared(bench);
    }
}

TEST(u320_start_model, ALateChipLoadsImageBInOneChunkAndRunsItFromTheProgramStart)
{
    Bench bench(std::make_unique<U320Model>(device, lateRevision));
    prepare(bench);
    std::vector<uint8_t> const image = program(2);
    ASSERT_EQ(image.size(), programBytesLate);
    std::vector<uint8_t> const loader = stub('2');
    ASSERT_EQ(loadSequencerProgram(bench.chip, image.data(), image.size(), loader.data(), loader.size()), 0);
    EXPECT_EQ(bench.dma.reads, std::vector<uint32_t> { programBytesLate });
    // The stub's placement left the program address past the stub: wrapped to 0.
    std::vector<uint8_t> const memory = bench.model->programMemory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    EXPECT_EQ(bench.reg(RegProgramAddressLow), 0xFB);
    EXPECT_EQ(bench.reg(RegProgramAddressHigh), 0x07);
    expectStateAsPrepared(bench);

    // Unpaused elsewhere it stays silent; from the program start it runs.
    EXPECT_FALSE(bench.model->programRunning());
    write8(bench.chip, RegProgramCounterLow, 4);
    write8(bench.chip, RegProgramCounterHigh, 0);
    EXPECT_EQ(writeHostControl(bench.chip, HostInterruptEnable), 0);
    EXPECT_FALSE(bench.model->programRunning());
    EXPECT_EQ(pauseSequencer(bench.chip), 0);
    write8(bench.chip, RegProgramCounterLow, 0);
    EXPECT_EQ(writeHostControl(bench.chip, HostInterruptEnable), 0);
    EXPECT_TRUE(bench.model->programRunning());
    EXPECT_EQ(bench.reg(RegHostControl), HostInterruptEnable);
    EXPECT_EQ(pauseSequencer(bench.chip), 0);
    EXPECT_FALSE(bench.model->programRunning());
}

// The wrong mode's program, or a program of the right mode that is not the
// placeholder, gets no answer: the load fails and the chip does not run it.
TEST(u320_start_model, AWrongProgramGetsNoAnswerAndDoesNotRun)
{
    std::vector<uint8_t> damaged = program(2);
    damaged[5] ^= 0x20;
    struct Case {
        char const* what;
        std::vector<uint8_t> image;
        char stubDigit;
    } const cases[] = {
        { "the early program on a late chip", program(0), '0' },
        { "the early program with the late stub", program(0), '2' },
        { "a damaged late program", damaged, '2' },
    };
    for (Case const& c : cases) {
        Bench bench(std::make_unique<U320Model>(device, lateRevision));
        prepare(bench);
        std::vector<uint8_t> const loader = stub(c.stubDigit);
        EXPECT_EQ(loadSequencerProgram(bench.chip, c.image.data(), c.image.size(), loader.data(), loader.size()),
                  LoadFailed)
            << c.what;
        write8(bench.chip, RegProgramCounterLow, 0);
        write8(bench.chip, RegProgramCounterHigh, 0);
        writeHostControl(bench.chip, HostInterruptEnable);
        EXPECT_FALSE(bench.model->programRunning()) << c.what;
    }
}

TEST(u320_start_model, AChunkAnsweringCodeTwoFailsTheLoadWhileTheLaterChunksStillLoad)
{
    Bench bench(std::make_unique<FaultyChunkModel>(earlyRevision, 5));
    prepare(bench);
    std::vector<uint8_t> const image = program(0);
    std::vector<uint8_t> const loader = stub('0');
    EXPECT_EQ(loadSequencerProgram(bench.chip, image.data(), image.size(), loader.data(), loader.size()), LoadFailed);
    EXPECT_EQ(bench.dma.reads.size(), 18u);
    std::vector<uint8_t> const memory = bench.model->programMemory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    expectStateAsPrepared(bench);
}

TEST(u320_start_model, TheControlBlockProbeCountsThePagesAndLeavesThemAsFound)
{
    struct Case {
        uint32_t pages;
        uint16_t found;
        uint16_t flags;
    } const cases[] = { { 256, 255, 0 }, { 512, 512, adapterFlagAllControlBlocks } };
    for (Case const& c : cases) {
        Bench bench(std::make_unique<U320Model>(device, lateRevision, c.pages), AccessMemory);
        prepare(bench);
        // Page 0x1FF's first bytes (page 0xFF on the smaller chip) and the page
        // selection hold values of their own.
        bench.set(ModeConfig, RegPageLow, 0xFF);
        write8(bench.chip, RegPageHigh, 1);
        for (uint32_t i = 0; i < 4; ++i)
            write8(bench.chip, RegPageBytes + i, uint8_t(0xA0 + i));
        write8(bench.chip, RegPageLow, 0x12);
        write8(bench.chip, RegPageHigh, 0);
        bench.set(0x00, RegModePointer, 0x00);
        bench.hw.modePointerCache = 0x00;

        sizeControlBlocks(bench.chip);
        EXPECT_EQ(bench.hw.controlBlocks, c.found) << c.pages;
        EXPECT_EQ(bench.hw.pageCount, c.found) << c.pages;
        EXPECT_EQ(bench.hw.adapterFlags & adapterFlagAllControlBlocks, c.flags) << c.pages;

        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(bench.model->pageByte(0x1FF, i), 0xA0 + i) << c.pages;
        EXPECT_EQ(bench.regIn(ModeConfig, RegPageLow), 0x12);
        EXPECT_EQ(bench.reg(RegPageHigh), 0);
        bench.set(0x00, RegModePointer, 0x00);
        expectStateAsPrepared(bench);
    }
}

// The model's own rules the layer relies on: a page number mirrors modulo the
// page count, reset keeps program memory, the sequencer's report raises the
// interrupt line only while interrupts are enabled.
TEST(u320_start_model, PagesMirrorResetKeepsProgramMemoryAndTheReportDrivesTheLine)
{
    Bench bench(std::make_unique<U320Model>(device, lateRevision, 256));
    EXPECT_EQ(bench.reg(RegHostControl), HostReset | HostPause); // found uninitialized
    EXPECT_EQ(bench.reg(RegModePointer), ModeConfig);
    prepare(bench);
    bench.set(ModeConfig, RegPageLow, 0x05);
    write8(bench.chip, RegPageHigh, 1); // page 0x105 is page 5
    write8(bench.chip, RegPageBytes + 63, 0x77);
    EXPECT_EQ(bench.model->pageByte(5, 63), 0x77);

    // A four-byte chunk of the header at program address 0, interrupts on.
    std::vector<uint8_t> const loader = stub('2');
    write8(bench.chip, RegProgramAddressLow, 0xFB);
    write8(bench.chip, RegProgramAddressHigh, 0x07);
    for (uint8_t byte : loader)
        write8(bench.chip, RegProgramData, byte);
    std::memcpy(bench.dma.memory.data(), placeholderHeaderStart, 4);
    writeBusAddress(bench.chip, RegChunkAddress, bench.dma.memory.data());
    write8(bench.chip, RegChunkLength, 4);
    write8(bench.chip, RegChunkLength + 1, 0);
    write8(bench.chip, RegProgramCounterLow, 0xFB);
    write8(bench.chip, RegProgramCounterHigh, 0x07);
    EXPECT_FALSE(bench.model->interruptAsserted());
    writeHostControl(bench.chip, HostInterruptEnable);
    for (int i = 0; i < 1000 && !(bench.reg(RegInterruptStatus) & InterruptSequencer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bench.reg(RegSequencerCode), SequencerCodeChunkLoaded);
    EXPECT_EQ(bench.reg(RegHostControl), HostInterruptEnable | HostPause);
    EXPECT_TRUE(bench.model->interruptAsserted());
    write8(bench.chip, RegInterruptAck, InterruptSequencer);
    EXPECT_FALSE(bench.model->interruptAsserted());

    // A chunk the DMA may not reach gets no answer and changes no program byte.
    std::vector<uint8_t> const before = bench.model->programMemory();
    writeHostControl(bench.chip, HostPause);
    for (uint32_t i = 0; i < 4; ++i)
        write8(bench.chip, RegChunkAddress + i, uint8_t(0x10 >> (8 * i)));
    write8(bench.chip, RegProgramCounterLow, 0xFB);
    write8(bench.chip, RegProgramCounterHigh, 0x07);
    writeHostControl(bench.chip, HostInterruptEnable);
    for (int i = 0; i < 1000 && bench.dma.readCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(bench.dma.readCount(), 2u);
    EXPECT_EQ(bench.reg(RegInterruptStatus) & InterruptSequencer, 0);
    EXPECT_EQ(bench.reg(RegHostControl), HostInterruptEnable);
    EXPECT_EQ(bench.model->programMemory(), before);

    write8(bench.chip, RegHostControl, HostReset);
    EXPECT_EQ(bench.reg(RegHostControl), HostReset | HostPause);
    EXPECT_EQ(bench.reg(RegModePointer), ModeConfig);
    EXPECT_EQ(bench.model->programMemory()[1], uint8_t(placeholderHeaderStart[1]));
    EXPECT_EQ(bench.model->pageByte(5, 63), 0x77);
}

}

namespace {

// "[scsi-u320 SLOT]" places the model there; without targets it needs no QEMU.
TEST(u320_start_model, TheMachineFilesSectionPlacesTheChipWithItsRanges)
{
    using namespace HostKernel;
    std::string const text = "machine = pc\nmemory = 8M\n[scsi-u320 5]\n";
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, "", MachineTest::collect, error);
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->qemuPid(), 0);
    PciFunctionEntry chip;
    bool found = false;
    for (uint32_t i = 0; i < machine->functionCount() && !found; ++i)
        found = machine->functionEntry(i, chip) && chip.device == 5;
    ASSERT_TRUE(found);
    EXPECT_EQ(chip.vendorId, pciVendorId);
    EXPECT_EQ(chip.deviceId, U320Model::defaultDevice);
    EXPECT_EQ(chip.classCode, 0x010000u);
    uint8_t const kinds[] = { BarKind::io, BarKind::memory, BarKind::none, BarKind::io };
    for (uint32_t bar = 0; bar < std::size(kinds); ++bar)
        EXPECT_EQ(chip.barKind[bar], kinds[bar]) << bar;
    EXPECT_GE(chip.interruptLine, 1u);

    // Found in reset; the ports, the high window and the memory window reach one register file.
    uint16_t const low = uint16_t(chip.barBase[U320Model::barLow]);
    uint16_t const high = uint16_t(chip.barBase[U320Model::barHigh]);
    uint32_t const window = chip.barBase[U320Model::barMemory];
    EXPECT_EQ(machine->portRead(uint16_t(low + RegHostControl), 1), uint32_t(HostReset | HostPause));
    EXPECT_EQ(machine->registerRead(window + RegModePointer, 1), ModeConfig);
    machine->portWrite(uint16_t(high + RegChunkAddress - RegHighWindow), 4, 0x12345678u);
    EXPECT_EQ(machine->registerRead(window + RegChunkAddress, 4), 0x12345678u);
    EXPECT_EQ(machine->registerRead(window + RegInitialized, 1) & InitializedBit, 0u);

    // Its slot is its own.
    std::vector<ModelPlacement> models(1);
    models[0].model = std::make_unique<U320Model>();
    models[0].slot = 5;
    EXPECT_FALSE(SimulatedMachine::create(description, "", MachineTest::collect, error, std::move(models)));
    EXPECT_EQ(error, "machine: slot 5 is taken; no model placed there");
}

}

namespace {

// With a target the chip gets its SCSI bus: QEMU's disk behind the host's own
// hidden function, which the programs' PCI table does not show.
TEST(u320_start_model, AChipWithATargetStartsItsBusBesideIt)
{
    using namespace HostKernel;
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    MachineTest::MachineDirectory directory;
    std::string const text = "machine = pc\nmemory = 16M\n[scsi-u320 6]\ntarget2 = " + directory.image("t2.img", 7)
        + "\n";
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, qemu, MachineTest::collect,
                                                                         error);
    ASSERT_TRUE(machine) << error << MachineTest::logText();
    EXPECT_NE(machine->qemuPid(), 0);
    uint32_t chips = 0;
    for (uint32_t i = 0; i < machine->functionCount(); ++i) {
        PciFunctionEntry entry;
        ASSERT_TRUE(machine->functionEntry(i, entry));
        EXPECT_NE(entry.vendorId, Virtio::VendorId) << "the chip's bus is the host's own";
        if (entry.vendorId == pciVendorId && entry.device == 6)
            ++chips;
    }
    EXPECT_EQ(chips, 1u);
}

}

namespace {

// PCI configuration as the machine keeps it for the model: ids, command,
// revision, subsystem; the chip's own dword 0x40.
uint32_t pciCommand;
uint32_t pciRead32Model(OsmAdapterContext*, uint32_t offset)
{
    switch (offset) {
    case 0x00:
        return uint32_t(chipModel->deviceId()) << 16 | chipModel->vendorId();
    case 0x04:
        return pciCommand;
    case 0x08:
        return chipModel->classCode() << 8 | chipModel->revisionId();
    case 0x2C:
        return chipModel->subsystemIds();
    default:
        return offset >= HostKernel::DeviceModel::ownConfigStart ? chipModel->configRead(offset) : 0;
    }
}
void pciWrite32Model(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    if (offset == 0x04)
        pciCommand = value;
    else if (offset >= HostKernel::DeviceModel::ownConfigStart)
        chipModel->configWrite(offset, value);
}
uint32_t mapModel(OsmAdapterContext*, uint32_t range, uint32_t, uint32_t length, uint32_t, uint32_t, IoHandle* out)
{
    *out = {};
    out->rangeIndex = range;
    out->length = length;
    return 0;
}
void addBusOffset(uint32_t* bus, uint32_t n)
{
    *bus += n;
}

// An adapter brought up through the layer's entries as the module does it.
struct AdapterBench : Testing::EntryBench {
    explicit AdapterBench(std::unique_ptr<U320Model> made)
        : bench(std::move(made))
    {
        pciCommand = PciCommandIo;
        OsmCallbacks& c = bench.callbacks;
        c.MapIOHandle = mapModel;
        c.AddBusOffset = addBusOffset;
        c.Read8 = readModel;
        c.Write8 = writeModel;
        c.PciRead32 = pciRead32Model;
        c.PciWrite32 = pciWrite32Model;
        bringUp(c, nullptr, pciRead32Model(nullptr, 0));
    }

    // Each category's memory; the control blocks in the area the DMA reaches.
    void giveMemory()
    {
        EntryBench::giveMemory(pciRead32Model(nullptr, 0), [&](uint32_t k, uint32_t* bytes) -> uint8_t* {
            if (k != CategoryControlBlocks)
                return nullptr;
            EXPECT_LE(*bytes, controlBlockPagesMax * controlBlockRecordBytes);
            uintptr_t const base = uintptr_t(bench.dma.memory.data());
            return reinterpret_cast<uint8_t*>((base + controlBlockRecordBytes - 1)
                                              & ~uintptr_t(controlBlockRecordBytes - 1));
        });
    }

    std::string tag()
    {
        std::string text;
        for (uint32_t i = 0; i < sizeof adapterTag; ++i)
            text += char(bench.model->pageByte(tagPage, i));
        return text;
    }

    Bench bench;
};

// The module's bring-up on a chip found in reset: the mode its revision needs
// is loaded and started with interrupts on, and the layer's tag is left in
// page 0xFF. A start that fails answers 1 and leaves the tag all the same.
TEST(u320_start_adapter, TheStartRunsTheModesProgramOrFailsWithTheTagWritten)
{
    struct Case {
        char const* what;
        uint8_t revision;
        uint32_t failingChunk; // ~0: none
        uint32_t result;
    } const cases[] = {
        { "early chip", earlyRevision, ~0u, Accepted },
        { "late chip", lateRevision, ~0u, Accepted },
        { "a chunk answers code 2", lateRevision, 0, Refused },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        AdapterBench a(std::make_unique<FaultyChunkModel>(c.revision, c.failingChunk));
        ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
        EXPECT_EQ(pciCommand & (PciCommandMaster | PciCommandParity), PciCommandMaster | PciCommandParity);
        a.giveMemory();
        EXPECT_EQ(a.table.initAdapter(a.adapter), c.result);
        EXPECT_EQ(a.tag(), "DODI");
        EXPECT_EQ(bool(a.block().state & AdapterStarted), c.result == Accepted);
        EXPECT_EQ(a.bench.model->programRunning(), c.result == Accepted);
        if (c.result == Accepted) {
            EXPECT_EQ(a.bench.reg(RegHostControl), HostInterruptEnable);
            EXPECT_EQ(a.bench.reg(RegInitialized) & InitializedBit, InitializedBit);
        }
    }
}

// The wrong mode's program gets no answer: a chip that needs the early program
// but claims a late revision in its configuration fails the start.
class ClaimedRevisionModel : public U320Model {
public:
    ClaimedRevisionModel()
        : U320Model(device, earlyRevision)
    {
    }
    uint8_t revisionId() override { return lateRevision; }
};

TEST(u320_start_adapter, AChipGivenTheWrongModesProgramStaysSilentAndTheStartFails)
{
    AdapterBench a(std::make_unique<ClaimedRevisionModel>());
    ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
    a.giveMemory();
    EXPECT_EQ(a.table.initAdapter(a.adapter), Refused);
    EXPECT_EQ(a.tag(), "DODI");
    EXPECT_FALSE(a.bench.model->programRunning());
    EXPECT_FALSE(a.block().state & AdapterStarted);
}

}
