// The host's own device models on QEMU's pc beside its IDE: their place in the
// PCI table and in lspci's reading of it, their ranges and lines as the firmware
// step left them, the accesses routed to them, their DMA bounded to the RAM and
// their interrupts on lines they share.
#include "hardware/device/ScsiExecutor.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/TestModel.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace HostKernel;
using namespace MachineTest;
using namespace ModelTest;

namespace {

constexpr uint32_t waitMs = 10000;

class ModelMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qemu = QemuProcess::find();
        logLines.clear();
    }

    // The machine of the text with test models at the slots (0: the first free).
    std::unique_ptr<SimulatedMachine> start(std::string const& text, std::vector<uint32_t> const& slots,
                                            std::string& error)
    {
        MachineDescription description;
        std::string const path = directory.file("machine.ini", text);
        EXPECT_TRUE(readMachineFile(path, description, error)) << error;
        std::vector<ModelPlacement> models;
        for (uint32_t slot : slots) {
            ModelPlacement placement;
            placement.model = std::make_unique<TestModel>();
            placement.slot = slot;
            models.push_back(std::move(placement));
        }
        return SimulatedMachine::create(description, qemu, collect, error, std::move(models));
    }

    std::string qemu;
    MachineDirectory directory;
};

std::vector<PciFunctionEntry> modelsOf(HardwareBus& bus)
{
    std::vector<PciFunctionEntry> found;
    for (uint32_t i = 0; i < bus.functionCount(); ++i) {
        PciFunctionEntry entry;
        if (bus.functionEntry(i, entry) && entry.vendorId == vendor && entry.deviceId == device)
            found.push_back(entry);
    }
    return found;
}

uint32_t indexOf(HardwareBus& bus, uint32_t slot)
{
    for (uint32_t i = 0; i < bus.functionCount(); ++i) {
        PciFunctionEntry entry;
        if (bus.functionEntry(i, entry) && entry.device == slot)
            return i;
    }
    return 0xFFFFFFFFu;
}

// Runs a DMA command through the memory range; the status it ends with.
uint32_t runDma(HardwareBus& bus, PciFunctionEntry const& model, uint32_t command, uint32_t address, uint32_t length,
                uint8_t fill)
{
    uint32_t const registers = model.barBase[1];
    bus.registerWrite(registers + Register::scratch, 4, fill);
    bus.registerWrite(registers + Register::dmaAddress, 4, address);
    bus.registerWrite(registers + Register::dmaLength, 4, length);
    bus.registerWrite(registers + Register::command, 4, command);
    EXPECT_TRUE(bus.waitInterrupt(model.interruptLine, waitMs)) << logText();
    uint32_t const status = bus.registerRead(registers + Register::status, 4);
    bus.registerWrite(registers + Register::status, 4, status);
    return status;
}

}

TEST_F(ModelMachineTest, ModelsBesideQemusIdeAreListedDecodedAndReachTheRamAndTheirLines)
{
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    std::string const ide = directory.image("ide.img", 1);
    std::string error;
    // Slot 6 as named; the other takes the first free one, 2: both on PIRQ B.
    std::unique_ptr<SimulatedMachine> machine = start(
        "machine = pc\nmemory = 32M\n[ide]\nprimary.master = " + ide + "\n", { 6, 0 }, error);
    ASSERT_TRUE(machine) << error << "\n" << logText();
    HardwareBus& bus = *machine;

    std::vector<PciFunctionEntry> const models = modelsOf(bus);
    ASSERT_EQ(models.size(), 2u) << logText();
    EXPECT_EQ(models[0].device, 2u);
    EXPECT_EQ(models[1].device, 6u);
    for (PciFunctionEntry const& model : models) {
        EXPECT_EQ(model.classCode, storageClass);
        EXPECT_EQ(model.barKind[0], BarKind::io);
        EXPECT_EQ(model.barSize[0], ioBytes);
        EXPECT_GE(model.barBase[0], 0xC000u);
        EXPECT_EQ(model.barBase[0] % ioBytes, 0u);
        EXPECT_EQ(model.barKind[1], BarKind::memory);
        EXPECT_EQ(model.barSize[1], memoryBytes);
        EXPECT_NE(model.barBase[1], 0u);
        EXPECT_EQ(model.barBase[1] % memoryBytes, 0u);
        EXPECT_LE(uint64_t(model.barBase[1]) + memoryBytes, 0xFEC00000u);
        EXPECT_EQ(model.barKind[2], BarKind::none);
        EXPECT_EQ(model.interruptLine, 11u);
    }
    EXPECT_NE(models[0].barBase[0], models[1].barBase[0]);
    EXPECT_NE(models[0].barBase[1], models[1].barBase[1]);
    EXPECT_NE(logText().find("machine: PCI 00:06.0 4b56:0001 class 010000 line 11 (the host's model)"),
              std::string::npos)
        << logText();

    // lspci reads the models from the dump beside QEMU's functions.
    if (toolInstalled("lspci")) {
        std::string const dump = directory.path() + "/pci.dump";
        ASSERT_TRUE(machine->writePciDump(dump, error)) << error;
        std::string const listing = runTool("lspci -F '" + dump + "' -nn -v 2>&1");
        EXPECT_NE(listing.find("00:01.1 IDE interface [0101]"), std::string::npos) << listing;
        size_t const at = listing.find("00:06.0 SCSI storage controller [0100]");
        ASSERT_NE(at, std::string::npos) << listing;
        std::string const entry = listing.substr(at, listing.find("\n\n", at) - at);
        EXPECT_NE(entry.find("[4b56:0001] (rev 03)"), std::string::npos) << entry;
        EXPECT_NE(entry.find("Subsystem: Device [4b56:0011]"), std::string::npos) << entry;
        char expected[64];
        std::snprintf(expected, sizeof expected, "I/O ports at %x", models[1].barBase[0]);
        EXPECT_NE(entry.find(expected), std::string::npos) << entry;
        std::snprintf(expected, sizeof expected, "Memory at %08x (32-bit, non-prefetchable)", models[1].barBase[1]);
        EXPECT_NE(entry.find(expected), std::string::npos) << entry;
        EXPECT_NE(entry.find("IRQ 11"), std::string::npos) << entry;
    } else {
        std::printf("lspci (pciutils) is not installed: the dump is not read back\n");
    }

    // Configuration, ports and registers reach the model; QEMU's IDE still answers its ports.
    uint32_t const index = indexOf(bus, 6);
    EXPECT_EQ(bus.configRead(index, 0), uint32_t(device) << 16 | vendor);
    EXPECT_EQ(bus.configRead(index, 8), storageClass << 8 | 3);
    EXPECT_EQ(bus.configRead(index, 0x2C), subsystem);
    EXPECT_EQ(bus.configRead(index, 0x0C), 0u); // one function, header type 0
    bus.configWrite(index, ownConfigRegister, 0x12345678u);
    EXPECT_EQ(bus.configRead(index, ownConfigRegister), 0x12345678u);
    bus.portWrite(uint16_t(models[1].barBase[0] + Register::scratch), 4, 0xA5C3E1F0u);
    EXPECT_EQ(bus.registerRead(models[1].barBase[1] + Register::scratch, 4), 0xA5C3E1F0u);
    EXPECT_EQ(bus.portRead(uint16_t(models[1].barBase[0] + Register::scratch + 1), 1), 0xE1u);
    EXPECT_EQ(bus.registerRead(models[0].barBase[1] + Register::scratch, 4), 0u);
    EXPECT_EQ(bus.portRead(0x1F7, 1) & 0x80, 0u); // the IDE's status: not busy, not all ones

    // Decoding off: the ranges answer nothing.
    uint32_t const command = bus.configRead(index, 4);
    bus.configWrite(index, 4, command & ~3u);
    EXPECT_EQ(bus.portRead(uint16_t(models[1].barBase[0] + Register::scratch), 4), 0xFFFFFFFFu);
    bus.configWrite(index, 4, command);

    // DMA into the RAM raises the model's line until its status is written back.
    uint8_t* ram = bus.ram();
    EXPECT_EQ(runDma(bus, models[1], Command::fill, 0x300000, 4096, 0x5A), Status::done);
    EXPECT_EQ(ram[0x300000], 0x5A);
    EXPECT_EQ(ram[0x300FFF], 0x5A);
    EXPECT_EQ(ram[0x301000], 0);
    EXPECT_FALSE(bus.waitInterrupt(models[1].interruptLine, 50));
    EXPECT_EQ(runDma(bus, models[0], Command::sum, 0x300000, 16, 0), Status::done);
    EXPECT_EQ(bus.registerRead(models[0].barBase[1] + Register::result, 4), 16u * 0x5A);

    // A transfer leaving the RAM fails whole and is logged; so does one below 1 MiB.
    uint32_t const end = bus.ramSize();
    std::memset(ram + end - 16, 0x11, 16);
    EXPECT_EQ(runDma(bus, models[1], Command::fill, end - 16, 4096, 0x77), Status::failed);
    EXPECT_EQ(ram[end - 16], 0x11);
    EXPECT_EQ(ram[end - 1], 0x11);
    EXPECT_EQ(runDma(bus, models[1], Command::fill, 0x1000, 16, 0x77), Status::failed);
    EXPECT_EQ(ram[0x1000], 0);
    char refusal[128];
    std::snprintf(refusal, sizeof refusal,
                  "machine: model 00:06.0: DMA write of 4096 bytes at 0x%08x leaves the machine's RAM; refused",
                  end - 16);
    EXPECT_NE(logText().find(refusal), std::string::npos) << logText();

    // A shared line stays asserted while one of its models drives it, whatever the other does.
    uint32_t const first = models[0].barBase[1];
    uint32_t const second = models[1].barBase[1];
    for (uint32_t registers : { first, second }) {
        bus.registerWrite(registers + Register::dmaAddress, 4, 0x300000);
        bus.registerWrite(registers + Register::dmaLength, 4, 4);
        bus.registerWrite(registers + Register::command, 4, Command::sum);
    }
    auto const done = [&](uint32_t registers) {
        for (int i = 0; i < 1000 && bus.registerRead(registers + Register::status, 4) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return bus.registerRead(registers + Register::status, 4) == Status::done;
    };
    ASSERT_TRUE(done(first));
    ASSERT_TRUE(done(second));
    bus.registerWrite(second + Register::status, 4, Status::done);
    EXPECT_TRUE(bus.waitInterrupt(11, 0));
    EXPECT_TRUE(bus.waitInterrupt(11, 0));
    bus.registerWrite(first + Register::status, 4, Status::done);
    EXPECT_FALSE(bus.waitInterrupt(11, 50));
}

TEST_F(ModelMachineTest, SlotsTakenAreRefusedAndAModelAloneNeedsNoQemu)
{
    std::string error;
    std::string const ahci = directory.image("ahci.img", 2);
    struct Case {
        std::string text;
        uint32_t slot;
        char const* error;
    } const cases[] = {
        { "machine = pc\n", 1, "machine: slot 1 is taken; no model placed there" },
        { "machine = q35\n", 31, "machine: slot 31 is taken; no model placed there" },
        { "machine = pc\n[ahci 4]\nport0 = " + ahci + "\n", 4, "machine: slot 4 is taken; no model placed there" },
        { "machine = pc\n", 32, "machine: slot 32 is not on the bus; no model placed there" },
    };
    for (Case const& test : cases) {
        EXPECT_FALSE(start(test.text, { test.slot }, error)) << test.text;
        EXPECT_EQ(error, test.error);
    }
    EXPECT_FALSE(start("machine = pc\n", std::vector<uint32_t>(31, 0), error));
    EXPECT_EQ(error, "machine: no free slot left for a model");

    // Without QEMU's devices the models are the machine: no QEMU, the firmware step on them alone.
    std::unique_ptr<SimulatedMachine> machine = start("machine = q35\nmemory = 8M\n", { 0 }, error);
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->qemuPid(), 0);
    std::vector<PciFunctionEntry> const models = modelsOf(*machine);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].device, 1u);
    EXPECT_GE(models[0].interruptLine, 1u);
    EXPECT_EQ(runDma(*machine, models[0], Command::fill, 0x700000, 64, 0x3C), Status::done);
    EXPECT_EQ(machine->ram()[0x70003F], 0x3C);
}

// The U160 boards of the file: each variant's ids, ranges and a chip held in
// reset at power-on, with no QEMU behind them.
TEST_F(ModelMachineTest, U160BoardsTakeTheirVariantsIdsAndRanges)
{
    std::string error;
    std::unique_ptr<SimulatedMachine> machine = start(
        "machine = pc\nmemory = 8M\n[scsi-u160 5]\n[scsi-u160 6]\nvariant = 1\n[scsi-u160 7]\nvariant = 2\n", {},
        error);
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->qemuPid(), 0);
    uint8_t const modes[] = { U160::Mode0, U160::Mode4, U160::Mode6 };
    for (uint32_t variant = 0; variant < U160::VariantCount; ++variant) {
        SCOPED_TRACE(variant);
        PciFunctionEntry entry;
        ASSERT_TRUE(machine->functionEntry(indexOf(*machine, 5 + variant), entry));
        U160Model::Setup const board = U160Model::board(modes[variant]);
        EXPECT_EQ(entry.vendorId, board.vendor);
        EXPECT_EQ(entry.deviceId, board.device);
        EXPECT_EQ(entry.classCode, DeviceModel::scsiStorageClass);
        ASSERT_NE(entry.barBase[U160Model::barMemory], 0u);
        EXPECT_EQ(machine->registerRead(entry.barBase[U160Model::barMemory] + U160::RegHostControl, 1),
                  uint32_t(U160::HostChipReset | U160::HostPause));
        EXPECT_EQ(machine->portRead(uint16_t(entry.barBase[U160Model::barPorts] + U160::RegChipCodeLow), 1),
                  uint32_t(board.device & 0xFF));
    }
}

namespace {

namespace Cdb {
enum : uint8_t {
    testUnitReady = 0x00,
    inquiry = 0x12,
    readCapacity10 = 0x25,
    read10 = 0x28,
    write10 = 0x2A,
};
}

namespace Scsi {
enum : uint8_t {
    good = 0x00,
    checkCondition = 0x02,
    unitAttention = 0x06,
    illegalRequest = 0x05,
    lbaOutOfRange = 0x21, // additional sense code
};
}

constexpr uint32_t blockBytes = 512;

std::vector<uint8_t> blockCdb(uint8_t operation, uint32_t lba, uint16_t blocks)
{
    return { operation,    0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
             uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks),    0 };
}

std::vector<uint8_t> fileBytes(std::string const& path, uint32_t offset, uint32_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return bytes;
}

// The bytes of a scatter list, in its order.
std::vector<uint8_t> gather(HardwareBus& bus, std::vector<ScsiSegment> const& list)
{
    std::vector<uint8_t> bytes;
    for (ScsiSegment const& segment : list)
        bytes.insert(bytes.end(), bus.ram() + segment.physical, bus.ram() + segment.physical + segment.length);
    return bytes;
}

}

TEST_F(ModelMachineTest, AModelsScsiCommandsRunOnQemusDisksWithTheDataAtTheScatterAddresses)
{
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    std::string const first = directory.image("target0.img", 5);
    std::string const third = directory.image("target3.img", 9);
    std::string const ide = directory.image("ide.img", 1);
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(readMachineFile(
        directory.file("machine.ini", "machine = pc\nmemory = 32M\n[ide]\nprimary.master = " + ide + "\n"), description,
        error))
        << error;
    ModelPlacement placement;
    auto model = std::make_unique<TestModel>();
    TestModel* testModel = model.get();
    placement.model = std::move(model);
    placement.slot = 5;
    MachineDisk disk;
    disk.key = "target0";
    disk.path = first;
    disk.vendor = "KORVANE";
    disk.product = "MODEL TARGET";
    placement.targets.push_back(disk);
    disk.key = "target3";
    disk.unit = 3;
    disk.path = third;
    disk.vendor.clear();
    disk.product.clear();
    placement.targets.push_back(disk);
    std::vector<ModelPlacement> models;
    models.push_back(std::move(placement));
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, qemu, collect, error,
                                                                         std::move(models));
    ASSERT_TRUE(machine) << error << "\n" << logText();
    HardwareBus& bus = *machine;
    ScsiExecutor* scsi = testModel->scsi();
    ASSERT_NE(scsi, nullptr);

    // The bus's virtio function is the host's alone: not in the table, its ports closed.
    for (uint32_t i = 0; i < bus.functionCount(); ++i) {
        PciFunctionEntry entry;
        ASSERT_TRUE(bus.functionEntry(i, entry));
        EXPECT_NE(entry.vendorId, 0x1AF4u) << "00:" << unsigned(entry.device);
    }
    EXPECT_EQ(modelsOf(bus).size(), 1u);
    std::string const ports = "machine: SCSI bus of model 00:05.0 (00:1f.0): virtio SCSI at ports 0x";
    size_t const at = logText().find(ports);
    ASSERT_NE(at, std::string::npos) << logText();
    uint16_t const virtioPorts = uint16_t(std::strtoul(logText().c_str() + at + ports.size(), nullptr, 16));
    EXPECT_GE(virtioPorts, 0xC000u);
    EXPECT_EQ(bus.portRead(virtioPorts + 0x12, 1), 0xFFu); // its device status
    bus.portWrite(virtioPorts + 0x12, 1, 0); // a reset that must not reach it

    uint8_t sense[ScsiExecutor::senseBytes];
    auto const run = [&](uint8_t target, std::vector<uint8_t> const& cdb, uint8_t direction,
                         std::vector<ScsiSegment> const& list) {
        return scsi->execute(target, 0, cdb.data(), uint32_t(cdb.size()), direction, list.data(), uint32_t(list.size()),
                             sense);
    };

    // INQUIRY names the target as the machine file did.
    std::vector<ScsiSegment> const inquiry = { { 0x400000, 36 } };
    ScsiAnswer answer = run(0, { Cdb::inquiry, 0, 0, 0, 36, 0 }, ScsiDirection::fromDevice, inquiry);
    ASSERT_EQ(answer.outcome, ScsiOutcome::status) << logText();
    EXPECT_EQ(answer.status, Scsi::good);
    std::vector<uint8_t> const identity = gather(bus, inquiry);
    EXPECT_EQ(std::string(identity.begin() + 8, identity.begin() + 32), "KORVANE MODEL TARGET    ");

    // The first TEST UNIT READY reports the power-on unit attention, the next one is good.
    answer = run(3, { Cdb::testUnitReady, 0, 0, 0, 0, 0 }, ScsiDirection::none, {});
    ASSERT_EQ(answer.outcome, ScsiOutcome::status);
    EXPECT_EQ(answer.status, Scsi::checkCondition);
    EXPECT_GE(answer.senseLength, 14u);
    EXPECT_EQ(sense[2] & 0x0F, Scsi::unitAttention);
    answer = run(3, { Cdb::testUnitReady, 0, 0, 0, 0, 0 }, ScsiDirection::none, {});
    EXPECT_EQ(answer.status, Scsi::good);

    // READ CAPACITY(10): the last block and the block size.
    std::vector<ScsiSegment> const capacity = { { 0x400100, 8 } };
    answer = run(3, { Cdb::readCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ScsiDirection::fromDevice, capacity);
    EXPECT_EQ(answer.status, Scsi::good);
    std::vector<uint8_t> const size = gather(bus, capacity);
    EXPECT_EQ(uint32_t(size[0]) << 24 | size[1] << 16 | size[2] << 8 | size[3], imageBytes / blockBytes - 1);
    EXPECT_EQ(uint32_t(size[4]) << 24 | size[5] << 16 | size[6] << 8 | size[7], blockBytes);

    // READ(10) of four blocks lands in a list of three uneven pieces, as in the image.
    std::vector<ScsiSegment> const pieces = { { 0x410000, 1000 }, { 0x523400, 48 }, { 0x600000, 1000 } };
    answer = run(3, blockCdb(Cdb::read10, 5, 4), ScsiDirection::fromDevice, pieces);
    EXPECT_EQ(answer.status, Scsi::good);
    EXPECT_EQ(answer.residual, 0u);
    EXPECT_EQ(gather(bus, pieces), fileBytes(third, 5 * blockBytes, 4 * blockBytes));

    // WRITE(10) of two blocks from two pieces reaches the image file; target 0 is left alone.
    std::vector<ScsiSegment> const source = { { 0x700000, 700 }, { 0x710000, 324 } };
    for (ScsiSegment const& segment : source)
        for (uint32_t i = 0; i < segment.length; ++i)
            bus.ram()[segment.physical + i] = uint8_t(i * 13 + segment.length);
    std::vector<uint8_t> const untouched = fileBytes(first, 100 * blockBytes, 2 * blockBytes);
    answer = run(3, blockCdb(Cdb::write10, 100, 2), ScsiDirection::toDevice, source);
    EXPECT_EQ(answer.status, Scsi::good);
    EXPECT_EQ(fileBytes(third, 100 * blockBytes, 2 * blockBytes), gather(bus, source));
    EXPECT_EQ(fileBytes(first, 100 * blockBytes, 2 * blockBytes), untouched);

    // No target at id 5: selection time-out.
    answer = run(5, { Cdb::testUnitReady, 0, 0, 0, 0, 0 }, ScsiDirection::none, {});
    EXPECT_EQ(answer.outcome, ScsiOutcome::selectionTimeout);

    // A read past the end: CHECK CONDITION, ILLEGAL REQUEST, LBA out of range, nothing moved.
    std::vector<ScsiSegment> const past = { { 0x800000, 2 * blockBytes } };
    std::memset(bus.ram() + 0x800000, 0xC5, 2 * blockBytes);
    answer = run(3, blockCdb(Cdb::read10, imageBytes / blockBytes - 1, 2), ScsiDirection::fromDevice, past);
    ASSERT_EQ(answer.outcome, ScsiOutcome::status);
    EXPECT_EQ(answer.status, Scsi::checkCondition);
    EXPECT_EQ(sense[2] & 0x0F, Scsi::illegalRequest);
    EXPECT_EQ(sense[12], Scsi::lbaOutOfRange);
    EXPECT_EQ(bus.ram()[0x800000], 0xC5);

    // A list leaving the RAM (or below 1 MiB) is refused before QEMU sees it; the bus goes on.
    std::vector<uint8_t> const before = fileBytes(third, 0, blockBytes);
    for (ScsiSegment const& outside :
         { ScsiSegment { bus.ramSize() - 256, blockBytes }, ScsiSegment { 0x90000, blockBytes } }) {
        answer = run(3, blockCdb(Cdb::read10, 0, 1), ScsiDirection::fromDevice, { outside });
        EXPECT_EQ(answer.outcome, ScsiOutcome::transportFailure);
    }
    EXPECT_NE(
        logText().find(
            "machine: SCSI bus of model 00:05.0 (00:1f.0): a SCSI command's list leaves the machine's RAM; refused"),
        std::string::npos)
        << logText();
    answer = run(3, blockCdb(Cdb::read10, 0, 1), ScsiDirection::fromDevice, { { 0x400000, blockBytes } });
    EXPECT_EQ(answer.status, Scsi::good);
    EXPECT_EQ(fileBytes(third, 0, blockBytes), gather(bus, { { 0x400000, blockBytes } }));
    EXPECT_EQ(before, fileBytes(third, 0, blockBytes));

    // QEMU gone: a command fails at once, and so does every later one.
    kill(machine->qemuPid(), SIGKILL);
    answer = run(3, blockCdb(Cdb::read10, 0, 1), ScsiDirection::fromDevice, { { 0x400000, blockBytes } });
    EXPECT_EQ(answer.outcome, ScsiOutcome::transportFailure);
    answer = run(3, { Cdb::testUnitReady, 0, 0, 0, 0, 0 }, ScsiDirection::none, {});
    EXPECT_EQ(answer.outcome, ScsiOutcome::transportFailure);
}
