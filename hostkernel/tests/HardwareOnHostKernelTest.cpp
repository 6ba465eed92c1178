// The runtime's and the PCI library's hardware classes on the real host kernel
// with a fake machine behind it, and with a machine of the host's own device
// models: what a driver does, step by step, through the classes alone.
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/tests/TestModel.h"
#include "hostkernel/tests/support/FakeHardwareBus.h"

#include "platform/ospci/PCIHeader.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/IOPort.h"
#include "runtime/IRQ.h"
#include "runtime/PMem.h"
#include "runtime/RegisterWindow.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/VMem.h"
#include "runtime/tests/support/FakeKernel.h"

#include "hostkernel/tests/support/TestAttach.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Physical base of the AHCI registers. Tests use it both to map the range and to look up registers
// on the fake bus, which keys them by physical address.
constexpr uint32_t abar = 0xFEBF1000;

// The kernel is started once for the whole suite. The machine is not part of the fixture: each
// test installs its own, or none, and ide() and ahci() only build descriptions to add to it.
class HardwareOnHostKernel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeKernel::start(); }

    // A function other than 0 is used so that the location a driver reads back has a device and a
    // function number that must both be carried through.
    HostKernel::PciFunctionEntry ide()
    {
        HostKernel::PciFunctionEntry entry;
        entry.device = 1;
        entry.function = 1;
        entry.vendorId = 0x8086;
        entry.deviceId = 0x7010;
        entry.classCode = 0x010180;
        entry.barKind[4] = HostKernel::BarKind::io;
        entry.barBase[4] = 0xC000;
        entry.barSize[4] = 16;
        entry.interruptLine = 14;
        return entry;
    }

    HostKernel::PciFunctionEntry ahci()
    {
        HostKernel::PciFunctionEntry entry;
        entry.device = 4;
        entry.vendorId = 0x8086;
        entry.deviceId = 0x2922;
        entry.classCode = 0x010601;
        entry.barKind[5] = HostKernel::BarKind::memory;
        entry.barBase[5] = abar;
        entry.barSize[5] = 0x1000;
        entry.interruptLine = 11;
        return entry;
    }
};

}

// At class level a refused port read gives 0, not the all ones of hardware that is gone. PMem
// still yields usable memory, but its physical address is 0, so a driver must check that before it
// gives the address to a device.
TEST_F(HardwareOnHostKernel, HostedThereIsNoHardware)
{
    EXPECT_EQ(Sys::info(40), 1u);
    EXPECT_FALSE(PCISpace::createByClass(0x01, 0x01));
    EXPECT_FALSE(IOPort::res(0x1F0, false, 8));
    EXPECT_EQ(IOPort::in8(0x1F7), 0u);
    EXPECT_FALSE(IRQ::res(14, false));
    EXPECT_EQ(VMem::map(abar, 0x1000, false), nullptr);
    Ref<PMem> memory = PMem::create(0x1000, true, 0);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->physicalAddress(0), 0u);
}

// The steps follow the order the kernel demands: a function is claimed before its registers are
// mapped, and ports and the interrupt line are reserved before they are used.
TEST_F(HardwareOnHostKernel, ADriversStepsThroughTheClasses)
{
    KernelTest::InstalledBus machine;
    machine.bus.addFunction(ide());
    machine.bus.addFunction(ahci());
    EXPECT_EQ(Sys::info(40), 0u);

    // The IDE function by class, its header, its ports and a sector by PIO.
    Ref<PCISpace> space = PCISpace::createByClass(0x01, 0x01);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->bus(), 0u);
    EXPECT_EQ(space->device(), 1u);
    EXPECT_EQ(space->function(), 1u);
    EXPECT_EQ(space->readConfig32(0), 0x70108086u);
    Ref<PCIHeader> header = PCIHeader::create(space);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->vendorId(), 0x8086u);
    EXPECT_EQ(header->deviceId(), 0x7010u);
    EXPECT_EQ(header->classCode(), 0x010180u);
    EXPECT_EQ(header->programmingInterface(), 0x80u);
    EXPECT_EQ(header->barBase(4), 0xC000u);
    EXPECT_EQ(header->barSize(4), 16u);
    EXPECT_EQ(header->barKind(4), PCIHeader::barIo);
    // A header of this type has BARs 0 to 5. Index 6 is out of range and answers barNone.
    EXPECT_EQ(header->barKind(6), PCIHeader::barNone);
    EXPECT_EQ(header->interruptLine(), 14u);
    // The upper half is the status register, where PCI bits are cleared by writing ones. Reading
    // back exactly 5, I/O plus bus master, shows that setCommand wrote zeros there and did not
    // echo the status bits.
    space->writeConfig32(4, 0xFFFF0000); // status bits stay apart from the command
    header->setCommand(header->command() | PCIHeader::commandIo | PCIHeader::commandBusMaster);
    EXPECT_EQ(space->readConfig32(4), 5u);

    ASSERT_TRUE(IOPort::res(0x1F0, false, 8));
    IOPort::out8(0x1F6, 0xA0);
    EXPECT_EQ(IOPort::in8(0x1F6), 0xA0u);
    // The bytes 01 02 03 04 land at ports 0x1F2 to 0x1F5, so the word at 0x1F4 is 0x0403.
    IOPort::out32(0x1F2, 0x04030201);
    EXPECT_EQ(IOPort::in16(0x1F4), 0x0403u);
    std::vector<uint8_t> identify(512);
    for (size_t i = 0; i < identify.size(); ++i)
        identify[i] = uint8_t(i ^ 0x5A);
    machine.bus.stringSource = identify;
    std::vector<uint8_t> words(512);
    // The count is in words: 256 of them fill the 512-byte sector.
    IOPort::in16str(0x1F0, words.data(), 256);
    EXPECT_EQ(words, identify);
    IOPort::out16str(0x1F0, identify.data(), 256);
    EXPECT_EQ(machine.bus.stringSink, identify);
    IOPort::unres(0x1F0, 8);
    // After the release the read gives 0 and not the 0xA0 the register still held, so it was
    // refused.
    EXPECT_EQ(IOPort::in8(0x1F6), 0u);

    // The AHCI function by ids; its registers through a guard range.
    Ref<PCISpace> hba = PCISpace::create(0x8086, 0x2922);
    ASSERT_TRUE(hba);
    Ref<PCIHeader> hbaHeader = PCIHeader::create(hba);
    ASSERT_TRUE(hbaHeader);
    ASSERT_EQ(hbaHeader->barKind(5), PCIHeader::barMemory);
    // Mapping works because this process claimed the function through hba. The pointer is only a
    // base for RegisterWindow and is not dereferenced.
    auto* registers = static_cast<uint8_t*>(VMem::map(hbaHeader->barBase(5), hbaHeader->barSize(5), false));
    ASSERT_NE(registers, nullptr);
    machine.bus.registers[abar + 0x0C] = 0x3F;
    EXPECT_EQ(RegisterWindow::read32(registers, 0x0C), 0x3Fu);
    RegisterWindow::write32(registers, 0x04, 0x80000002);
    RegisterWindow::write8(registers, 0x100, 0x7);
    EXPECT_EQ(machine.bus.registers[abar + 0x04], 0x80000002u);
    EXPECT_EQ(machine.bus.accesses.back().width, 1u);
    EXPECT_EQ(RegisterWindow::read16(registers, 0x1000), 0u); // past the range: refused

    // Memory the device reaches by DMA at its physical address.
    Ref<PMem> list = PMem::create(0x400, false, 0x400);
    Ref<PMem> table = PMem::create(0x2000, false, 0x10000);
    ASSERT_TRUE(list);
    ASSERT_TRUE(table);
    uint32_t const physical = table->physicalAddress(0);
    EXPECT_GE(list->physicalAddress(0), 0x100000u);
    EXPECT_EQ(physical % 0x10000, 0u);
    EXPECT_EQ(table->address(0x10), machine.bus.ram() + physical + 0x10);
    // 0x1FFF is the last byte of the 0x2000-byte block and still translates. The next offset is
    // outside and gives 0 rather than an address in someone else's memory.
    EXPECT_EQ(table->physicalAddress(0x1FFF), physical + 0x1FFF);
    EXPECT_EQ(table->physicalAddress(0x2000), 0u);
    EXPECT_TRUE(physical >= list->physicalAddress(0) + 0x400 || physical + 0x2000 <= list->physicalAddress(0));
    machine.bus.ram()[physical + 5] = 0xA5; // as a device's write lands
    EXPECT_EQ(*table->address(5), 0xA5);

    // The interrupt: a raised line ends a wait; giving the line back ends another.
    Ref<IRQ> irq = IRQ::res(header->interruptLine(), false);
    ASSERT_TRUE(irq);
    EXPECT_FALSE(IRQ::res(0, true));
    // The line is quiet, so the wait must end by its 20 ms timeout and answer false.
    EXPECT_FALSE(irq->wait(20));
    machine.bus.raise(14);
    EXPECT_TRUE(irq->wait(5000));
    machine.bus.lower(14);
    // -1 means the wait has not returned, which keeps it apart from woken by the line, 1, and
    // ended without it, 0.
    std::atomic<int> woken { -1 };
    std::thread waiter([&] { woken = irq->wait(10000) ? 1 : 0; });
    // The reference may be dropped only once the waiter is on the bus; otherwise the test would
    // not show that a wait in progress is ended.
    for (int i = 0; i < 1000 && machine.bus.waiters(14) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Replacing the reference gives the line back, which must wake the waiter with false well
    // before its 10 seconds are over.
    irq = Ref<IRQ>();
    waiter.join();
    EXPECT_EQ(woken.load(), 0);
    // An exclusive reservation succeeds again, so nothing still holds the line.
    EXPECT_TRUE(IRQ::res(14, false));
}

TEST_F(HardwareOnHostKernel, ADriverReachesAModelOfTheHostsOwnThroughTheClasses)
{
    HostKernel::MachineDescription description;
    std::string error;
    std::string const text = "machine = pc\nmemory = 8M\n";
    ASSERT_TRUE(HostKernel::parseMachineText(text.data(), text.size(), description, error)) << error;
    std::vector<HostKernel::ModelPlacement> models(1);
    models[0].model = std::make_unique<ModelTest::TestModel>();
    // The slot chosen here is the device number the driver later reads back through PCISpace.
    models[0].slot = 9;
    std::unique_ptr<HostKernel::SimulatedMachine> machine = HostKernel::SimulatedMachine::create(
        description, std::string(), [](char const*) {}, error, std::move(models));
    ASSERT_TRUE(machine) << error;
    // The kernel gets a plain pointer while the unique_ptr keeps ownership, so the pointer must be
    // taken out again before the machine is destroyed at the end of the test.
    HostKernel::setHardwareBus(machine.get());

    Ref<PCISpace> space = PCISpace::create(ModelTest::vendor, ModelTest::device);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->device(), 9u);
    Ref<PCIHeader> header = PCIHeader::create(space);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->classCode(), ModelTest::storageClass);
    EXPECT_EQ(header->barKind(0), PCIHeader::barIo);
    EXPECT_EQ(header->barKind(1), PCIHeader::barMemory);
    space->writeConfig32(ModelTest::ownConfigRegister, 0xCAFE);
    EXPECT_EQ(space->readConfig32(ModelTest::ownConfigRegister), 0xCAFEu);

    // Its ports and its registers are one register file.
    uint16_t const ports = uint16_t(header->barBase(0));
    ASSERT_TRUE(IOPort::res(ports, false, ModelTest::ioBytes));
    // The value is written through the port BAR and read back through the memory BAR, so both must
    // lead to the same register.
    IOPort::out32(ports + ModelTest::Register::scratch, 0x5A5A0042);
    auto* registers = static_cast<uint8_t*>(VMem::map(header->barBase(1), header->barSize(1), false));
    ASSERT_NE(registers, nullptr);
    EXPECT_EQ(RegisterWindow::read32(registers, ModelTest::Register::scratch), 0x5A5A0042u);

    // Its DMA fills a driver's PMem block; its interrupt ends the driver's wait.
    Ref<PMem> block = PMem::create(0x1000, false, 0x1000);
    ASSERT_TRUE(block);
    Ref<IRQ> irq = IRQ::res(header->interruptLine(), true);
    ASSERT_TRUE(irq);
    // Address and length are set before the command, since the command starts the transfer and the
    // model works from what the registers hold then. The device gets the physical address, never
    // the process address.
    RegisterWindow::write32(registers, ModelTest::Register::dmaAddress, block->physicalAddress(0));
    RegisterWindow::write32(registers, ModelTest::Register::dmaLength, 0x1000);
    RegisterWindow::write32(registers, ModelTest::Register::command, ModelTest::Command::fill);
    EXPECT_TRUE(irq->wait(10000));
    EXPECT_EQ(IOPort::in32(ports + ModelTest::Register::status), ModelTest::Status::done);
    // Checking the first and the last of the 0x1000 bytes shows that the fill covered the whole
    // block. 0x42 is the low byte of the scratch value written above.
    EXPECT_EQ(*block->address(0), 0x42);
    EXPECT_EQ(*block->address(0xFFF), 0x42);
    // Writing done back to the status register acknowledges the interrupt. The wait of 0 may use
    // up a signal that is still pending, so its result is ignored; only the following 20 ms have
    // to be quiet.
    IOPort::out32(ports + ModelTest::Register::status, ModelTest::Status::done);
    irq->wait(0);
    EXPECT_FALSE(irq->wait(20));

    // The line, the block and the ports are given back while the machine is still installed, and
    // the bus is cleared last, before the local machine goes out of scope.
    irq = Ref<IRQ>();
    block = Ref<PMem>();
    IOPort::unres(ports, ModelTest::ioBytes);
    HostKernel::setHardwareBus(nullptr);
}

// Once the machine's hardware is gone every call that would reach it fails: reads
// give all ones (as an absent device's), the function's vendor id 0xFFFF, an
// interrupt wait ends false within its time, and no DMA memory is had; the
// system information says so.
TEST_F(HardwareOnHostKernel, HardwareThatIsGoneAnswersAllOnes)
{
    KernelTest::InstalledBus machine;
    machine.bus.addFunction(ide());
    machine.bus.addFunction(ahci());
    Ref<PCISpace> space = PCISpace::createByClass(0x01, 0x01);
    ASSERT_TRUE(space);
    Ref<PCISpace> hba = PCISpace::create(0x8086, 0x2922);
    ASSERT_TRUE(hba);
    ASSERT_TRUE(IOPort::res(0x1F0, false, 8));
    auto* registers = static_cast<uint8_t*>(VMem::map(abar, 0x1000, false));
    ASSERT_NE(registers, nullptr);
    Ref<IRQ> irq = IRQ::res(14, false);
    ASSERT_TRUE(irq);
    IOPort::out8(0x1F6, 0xA0);
    machine.bus.registers[abar + 0x0C] = 0x3F;
    // Port and system information are checked first in the working state, to give the later all
    // ones and the nonzero answer something to differ from.
    ASSERT_EQ(IOPort::in8(0x1F6), 0xA0u);
    EXPECT_EQ(Sys::info(SysInfo::hardwareGone), 0u);

    machine.bus.hardwareGone = true;
    EXPECT_NE(Sys::info(SysInfo::hardwareGone), 0u);
    EXPECT_EQ(IOPort::in8(0x1F6), 0xFFu);
    EXPECT_EQ(IOPort::in16(0x1F4), 0xFFFFu);
    EXPECT_EQ(IOPort::in32(0x1F4), 0xFFFFFFFFu);
    // The buffer starts as 0x12, so the string read has to overwrite all 512 bytes with 0xFF;
    // leaving the buffer untouched would fail.
    std::vector<uint8_t> words(512, 0x12);
    IOPort::in16str(0x1F0, words.data(), 256);
    EXPECT_EQ(words, std::vector<uint8_t>(512, 0xFF));
    IOPort::out8(0x1F6, 0xB0);
    EXPECT_EQ(RegisterWindow::read32(registers, 0x0C), 0xFFFFFFFFu);
    EXPECT_EQ(RegisterWindow::read8(registers, 0x0C), 0xFFu);
    RegisterWindow::write32(registers, 0x04, 0x80000000u);
    // The entry is still 0, so the register write was dropped before it reached the device.
    EXPECT_EQ(machine.bus.registers[abar + 0x04], 0u);
    EXPECT_EQ(space->readConfig32(0), 0xFFFFFFFFu);
    EXPECT_FALSE(PCISpace::createByClass(0x0C, 0x03));
    EXPECT_FALSE(PMem::create(0x1000, false, 0x1000));
    // The line is raised on purpose: even then a wait must answer false once the hardware is gone.
    machine.bus.raise(14);
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(irq->wait(200));
    // A wait without a time limit could hang a driver forever here, so it has to end by itself.
    // Both waits together must take less than 20 seconds.
    EXPECT_FALSE(irq->wait());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));

    machine.bus.hardwareGone = false;
    // The register still holds 0xA0 from before, so the 0xB0 written in between was discarded and
    // not kept for later.
    EXPECT_EQ(IOPort::in8(0x1F6), 0xA0u); // nothing reached the device meanwhile
    machine.bus.lower(14);
    irq = Ref<IRQ>();
    IOPort::unres(0x1F0, 8);
}
