// The host's own device models on QEMU's pc beside its IDE: their place in the
// PCI table and in lspci's reading of it, their ranges and lines as the firmware
// step left them, the accesses routed to them, their DMA bounded to the RAM and
// their interrupts on lines they share.
#include "hostkernel/hardware/MachineFile.h"
#include "hostkernel/hardware/QemuProcess.h"
#include "hostkernel/hardware/SimulatedMachine.h"
#include "hostkernel/hardware/tests/MachineTestSupport.h"
#include "hostkernel/hardware/tests/TestModel.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace HostKernel;
using namespace MachineTest;
using namespace ModelTest;

namespace {

// Places test devices in a simulated PC and drives them through the bus calls for configuration,
// ports, registers, RAM and interrupts. The fixture's start turns a machine text and a list of
// slots into a machine, or into null and an error. modelsOf and indexOf then find the devices in
// the PCI table, whose bases and lines the later accesses are built from. runDma performs a whole
// command cycle, including the write-back that lowers the line, so calls can follow each other.
// The first test skips without QEMU; the second runs either way.
constexpr uint32_t waitMs = 10000;

class ModelMachineTest : public ::testing::Test {
protected:
    // A missing QEMU is no reason to skip here, since one of the tests has to pass without it; the
    // test that needs it checks the path itself.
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
        // A second call in the same test overwrites the file, so several machines can be tried one
        // after the other.
        std::string const path = directory.file("machine.ini", text);
        EXPECT_TRUE(readMachineFile(path, description, error)) << error;
        std::vector<ModelPlacement> models;
        for (uint32_t slot : slots) {
            ModelPlacement placement;
            placement.model = std::make_unique<TestModel>();
            placement.slot = slot;
            models.push_back(std::move(placement));
        }
        // The models move into the machine, so a test reaches them through the bus from here on. A
        // refusal comes back as null with its reason in error.
        return SimulatedMachine::create(description, qemu, collect, error, std::move(models));
    }

    std::string qemu;
    // Locals of a test body are destroyed before the fixture's members, so a machine is gone
    // before its disk images are deleted.
    MachineDirectory directory;
};

// Keeps the order of the PCI table, which the first test relies on when it takes models[0] for
// slot 2 and models[1] for slot 6.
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

// Configuration accesses take the index in the table, not the slot, so the slot has to be looked
// up first. The first function found at the slot wins; 0xFFFFFFFF means there is none.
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
    // The command goes last because it starts the transfer, which works from the scratch, address
    // and length values written before it.
    bus.registerWrite(registers + Register::command, 4, command);
    EXPECT_TRUE(bus.waitInterrupt(model.interruptLine, waitMs)) << logText();
    uint32_t const status = bus.registerRead(registers + Register::status, 4);
    // Writing the status back lowers the model's line. Left out, the next wait on this line would
    // return at once for the old command.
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
        // The sum is taken in 64 bits so that a base near 4 GiB cannot wrap round to a small
        // number and pass.
        EXPECT_LE(uint64_t(model.barBase[1]) + memoryBytes, 0xFEC00000u);
        EXPECT_EQ(model.barKind[2], BarKind::none);
        // Slots 2 and 6 are four apart and the PC's routing repeats after four slots, so both get
        // the same line. The shared-line part at the end of this test depends on that.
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
        // Cuts out the one device's paragraph, which lspci ends with a blank line, so that a match
        // cannot come from another device. Without a blank line the length is huge and substr
        // takes the rest.
        std::string const entry = listing.substr(at, listing.find("\n\n", at) - at);
        EXPECT_NE(entry.find("[4b56:0001] (rev 03)"), std::string::npos) << entry;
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
    // The class fills the upper 24 bits and the revision the low byte; this 3 is the "rev 03"
    // looked for in lspci's text.
    EXPECT_EQ(bus.configRead(index, 8), storageClass << 8 | 3);
    bus.configWrite(index, ownConfigRegister, 0x12345678u);
    EXPECT_EQ(bus.configRead(index, ownConfigRegister), 0x12345678u);
    // Written through the ports and read through memory: both ranges lead to the same register.
    // The byte at offset 1 of 0xA5C3E1F0 is 0xE1, the low byte coming first, and the other model's
    // scratch stays 0.
    bus.portWrite(uint16_t(models[1].barBase[0] + Register::scratch), 4, 0xA5C3E1F0u);
    EXPECT_EQ(bus.registerRead(models[1].barBase[1] + Register::scratch, 4), 0xA5C3E1F0u);
    EXPECT_EQ(bus.portRead(uint16_t(models[1].barBase[0] + Register::scratch + 1), 1), 0xE1u);
    EXPECT_EQ(bus.registerRead(models[0].barBase[1] + Register::scratch, 4), 0u);
    EXPECT_EQ(bus.portRead(0x1F7, 1) & 0x80, 0u); // the IDE's status: not busy, not all ones

    // Decoding off: the ranges answer nothing.
    uint32_t const command = bus.configRead(index, 4);
    // Bits 0 and 1 of the PCI command register enable port and memory decoding; the other bits
    // keep their values.
    bus.configWrite(index, 4, command & ~3u);
    EXPECT_EQ(bus.portRead(uint16_t(models[1].barBase[0] + Register::scratch), 4), 0xFFFFFFFFu);
    // Decoding has to be back before the DMA part, because runDma reaches the registers through
    // the memory range.
    bus.configWrite(index, 4, command);

    // DMA into the RAM raises the model's line until its status is written back.
    uint8_t* ram = bus.ram();
    // 4096 bytes from 0x300000 end at 0x300FFF, so the byte at 0x301000 shows that the fill
    // stopped in time.
    EXPECT_EQ(runDma(bus, models[1], Command::fill, 0x300000, 4096, 0x5A), Status::done);
    EXPECT_EQ(ram[0x300000], 0x5A);
    EXPECT_EQ(ram[0x300FFF], 0x5A);
    EXPECT_EQ(ram[0x301000], 0);
    EXPECT_FALSE(bus.waitInterrupt(models[1].interruptLine, 50));
    // The other model adds up what the first one wrote: 16 bytes of 0x5A give 16 * 90 = 1440.
    EXPECT_EQ(runDma(bus, models[0], Command::sum, 0x300000, 16, 0), Status::done);
    EXPECT_EQ(bus.registerRead(models[0].barBase[1] + Register::result, 4), 16u * 0x5A);

    // A transfer leaving the RAM fails whole and is logged; so does one below 1 MiB.
    uint32_t const end = bus.ramSize();
    std::memset(ram + end - 16, 0x11, 16);
    // With 32 MiB the transfer starts at 0x01FFFFF0, so 16 of its bytes would fit and 4080 would
    // not. The 16 that fit must keep their 0x11 as well. A refused transfer still raises the
    // interrupt, which runDma waits for.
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
    // Polls the status, since an interrupt on the shared line would not tell which model has
    // finished. Nothing is written back, so both models go on driving the line. The limit is 1000
    // rounds of 10 ms, about 10 seconds.
    auto const done = [&](uint32_t registers) {
        for (int i = 0; i < 1000 && bus.registerRead(registers + Register::status, 4) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return bus.registerRead(registers + Register::status, 4) == Status::done;
    };
    ASSERT_TRUE(done(first));
    ASSERT_TRUE(done(second));
    bus.registerWrite(second + Register::status, 4, Status::done);
    // Two waits in a row succeed with no time allowed: waiting does not use up the interrupt, the
    // line simply is still asserted by the first model.
    EXPECT_TRUE(bus.waitInterrupt(11, 0));
    EXPECT_TRUE(bus.waitInterrupt(11, 0));
    bus.registerWrite(first + Register::status, 4, Status::done);
    EXPECT_FALSE(bus.waitInterrupt(11, 50));
}

TEST_F(ModelMachineTest, SlotsTakenAreRefusedAndAModelAloneNeedsNoQemu)
{
    std::string error;
    std::string const ahci = directory.image("ahci.img", 2);
    // Covers slots held by the machine itself on either chipset, a slot held by a device of the
    // text, and a number past the last slot, 31. There is no skip here, so the same words must
    // come out with or without QEMU installed.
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
    // On the pc, slots 2 to 31 are free, which is room for 30 models; the 31st finds none.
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
    // 64 bytes from 0x700000 end at 0x70003F, so this is the last byte of the fill.
    EXPECT_EQ(machine->ram()[0x70003F], 0x3C);
}
