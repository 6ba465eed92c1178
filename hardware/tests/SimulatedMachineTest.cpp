// QEMU's pc with an IDE and an AHCI disk behind the bus: the firmware step's PCI
// table read back by lspci, an IDENTIFY by PIO decoded by hdparm, the IDE
// interrupt, the shared RAM, and no QEMU left afterwards.
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/qemu/QtestClient.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "platform/virtio/VirtioRing.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace MachineTest;

namespace {

// The PIIX IDE's primary channel in compatibility mode.
namespace PrimaryIde {
enum : uint16_t {
    data = 0x1F0,
    driveSelect = 0x1F6,
    // Reading this port also acknowledges the drive's interrupt, which the IDE test relies on when
    // it later expects the line to be quiet.
    command = 0x1F7, // status when read
};
}
constexpr uint8_t identifyCommand = 0xEC;
constexpr uint8_t selectMaster = 0xA0;
constexpr uint8_t statusBusy = 0x80;
constexpr uint8_t statusDataRequest = 0x08;
constexpr uint32_t primaryIdeLine = 14;

// Class and subclass without the programming interface byte: a class code of 0x010601 shifted
// right by 8 gives 0x0106.
uint32_t const ideClass = 0x0101;
uint32_t const ahciClass = 0x0106;

// Finds QEMU for each test and builds machines from machine-file text. Where QEMU is missing the
// whole test is skipped, including the ones that check that no QEMU runs.
class SimulatedMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qemu = QemuProcess::find();
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        // The log lines are shared between tests; clearing them keeps an earlier test's text from
        // satisfying a search in this one.
        logLines.clear();
    }

    // Uses EXPECT because an ASSERT cannot return from a function that has a result. On failure
    // the pointer is null, so each caller asserts it before going on.
    std::unique_ptr<SimulatedMachine> start(std::string const& text)
    {
        MachineDescription description;
        std::string error;
        std::string const path = directory.file("machine.ini", text);
        EXPECT_TRUE(readMachineFile(path, description, error)) << error;
        std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, qemu, collect, error);
        EXPECT_TRUE(machine) << error << "\n" << logText();
        return machine;
    }

    std::string qemu;
    // Belongs to the fixture, while the machines are locals of the test bodies, so a machine is
    // gone before the directory with its disk images is.
    MachineDirectory directory;
};

// entry is meaningful only when this returns true; otherwise it may hold the last function looked
// at.
bool findClass(HardwareBus& bus, uint32_t classAndSubclass, PciFunctionEntry& entry)
{
    for (uint32_t i = 0; i < bus.functionCount(); ++i) {
        if (bus.functionEntry(i, entry) && entry.classCode >> 8 == classAndSubclass)
            return true;
    }
    return false;
}

// The 256 identify words as "hdparm --Istdin" reads them.
std::string identifyText(uint8_t const* bytes)
{
    std::string text;
    for (uint32_t word = 0; word < 256; ++word) {
        char item[8];
        // Identify words are little-endian in memory and are printed high byte first: the bytes 40
        // 00 become "0040". Eight words make a line.
        std::snprintf(item, sizeof item, "%02x%02x%c", bytes[2 * word + 1], bytes[2 * word],
                      word % 8 == 7 ? '\n' : ' ');
        text += item;
    }
    return text;
}

// AHCI registers and structures for one IDENTIFY on port 0, all in the machine's RAM.
namespace Ahci {
// The first three offsets count from the controller's register base, the rest from the port's own
// block at port0.
enum : uint32_t {
    globalControl = 0x04,
    interruptStatus = 0x08,
    port0 = 0x100,
    commandListBase = 0x00,
    fisBase = 0x08,
    portInterruptStatus = 0x10,
    portInterruptEnable = 0x14,
    portCommand = 0x18,
    commandIssue = 0x38,
};
constexpr uint32_t enable = 0x80000000u;
constexpr uint32_t interruptEnable = 2;
constexpr uint32_t start = 1;
constexpr uint32_t fisReceiveEnable = 0x10;
constexpr uint8_t hostToDeviceFis = 0x27;
constexpr uint8_t commandBit = 0x80;
constexpr uint32_t headerFisDwords = 5;
constexpr uint32_t prdtOffset = 0x80;
constexpr uint32_t prdInterrupt = 0x80000000u;
// The four areas lie 0x1000 apart, so the single 0x4000-byte clear in ahciIdentify() covers them
// all. Each number serves both as the address given to the controller and as the offset into
// ram().
constexpr uint32_t commandList = 0x100000;
constexpr uint32_t receivedFis = 0x101000;
constexpr uint32_t commandTable = 0x102000;
constexpr uint32_t buffer = 0x103000;
}

// The model number of identify data: words 27..46, each word's bytes swapped.
std::string modelOf(uint8_t const* identify)
{
    std::string model;
    // Bytes 54 to 93 are 20 words, or 40 characters. The first character of each pair is in the
    // word's high byte, so "QE" lies in memory as 'E', 'Q'.
    for (uint32_t i = 54; i < 94; i += 2) {
        model += char(identify[i + 1]);
        model += char(identify[i]);
    }
    // If there are only spaces, the search gives npos, and adding 1 wraps to 0, so the result is
    // an empty string.
    return model.substr(0, model.find_last_not_of(' ') + 1);
}

// Copies with memcpy, so the address needs no alignment. The value is stored in the host's byte
// order, which must be little-endian for the controller to read it.
void put32(uint8_t* ram, uint32_t address, uint32_t value)
{
    std::memcpy(ram + address, &value, 4);
}

// Issues IDENTIFY on port 0; true when the controller's line rose.
bool ahciIdentify(HardwareBus& bus, PciFunctionEntry const& function)
{
    uint32_t const abar = function.barBase[5];
    uint32_t const port = abar + Ahci::port0;
    uint8_t* ram = bus.ram();
    // Clearing first leaves the upper address halves and unused header fields zero, and removes
    // any identify data from an earlier run, so a model name found afterwards came from this
    // command.
    std::memset(ram + Ahci::commandList, 0, 0x4000);
    bus.registerWrite(abar + Ahci::globalControl, 4, Ahci::enable | Ahci::interruptEnable);
    bus.registerWrite(port + Ahci::commandListBase, 4, Ahci::commandList);
    bus.registerWrite(port + Ahci::fisBase, 4, Ahci::receivedFis);
    // Status bits are cleared by writing ones. The port's go before the controller's, because the
    // controller's bit would be set again by a port cause still pending.
    bus.registerWrite(port + Ahci::portInterruptStatus, 4, 0xFFFFFFFFu);
    bus.registerWrite(abar + Ahci::interruptStatus, 4, 0xFFFFFFFFu);
    bus.registerWrite(port + Ahci::portInterruptEnable, 4, 0xFFFFFFFFu);
    // FIS reception has to be on before the port is started, hence two writes. Both base addresses
    // are already set by then.
    bus.registerWrite(port + Ahci::portCommand, 4, Ahci::fisReceiveEnable);
    bus.registerWrite(port + Ahci::portCommand, 4, Ahci::fisReceiveEnable | Ahci::start);
    // The low bits give the command FIS length in dwords and the upper half the number of data
    // regions: 5 and 1 make 0x00010005.
    put32(ram, Ahci::commandList, Ahci::headerFisDwords | 1u << 16);
    put32(ram, Ahci::commandList + 8, Ahci::commandTable);
    ram[Ahci::commandTable] = Ahci::hostToDeviceFis;
    // Marks the FIS as carrying a command; without this bit it would be taken as a device control
    // update.
    ram[Ahci::commandTable + 1] = Ahci::commandBit;
    ram[Ahci::commandTable + 2] = identifyCommand;
    put32(ram, Ahci::commandTable + Ahci::prdtOffset, Ahci::buffer);
    // The length is stored as one less than the byte count, so 512 bytes are written as 511. The
    // top bit asks for an interrupt once the region is done.
    put32(ram, Ahci::commandTable + Ahci::prdtOffset + 12, (sectorBytes - 1) | Ahci::prdInterrupt);
    // Bit 0 issues slot 0, the first header in the command list, so everything in RAM must be
    // ready before this write.
    bus.registerWrite(port + Ahci::commandIssue, 4, 1);
    bool const raised = bus.waitInterrupt(function.interruptLine, 10000);
    // Acknowledged even after a timeout, port first, so that the line is low again for the next
    // user.
    bus.registerWrite(port + Ahci::portInterruptStatus, 4, 0xFFFFFFFFu);
    bus.registerWrite(abar + Ahci::interruptStatus, 4, 0xFFFFFFFFu);
    return raised;
}

// A virtio SCSI function driven by the host through its legacy ports and one
// request ring in the machine's RAM.
class VirtioScsiHost {
public:
    // The ring has 0x40000 bytes before the request area begins. As with the AHCI areas, these are
    // both device addresses and offsets into ram().
    static constexpr uint32_t ring = 0x100000;
    static constexpr uint32_t request = 0x140000;
    static constexpr uint32_t response = 0x141000;
    static constexpr uint32_t data = 0x142000;

    // Keeps a reference to the bus, which must outlive this object, but its own copy of the
    // function entry. BAR 0 is the I/O range, whose ports fit in 16 bits.
    VirtioScsiHost(HardwareBus& bus, PciFunctionEntry const& function)
        : m_bus(bus)
        , m_function(function)
        , m_io(uint16_t(function.barBase[0]))
    {
    }

    bool start()
    {
        // Writing 0 resets the device, so the set-up below starts from a known state.
        m_bus.portWrite(m_io + Virtio::DeviceStatus, 1, 0);
        m_bus.portWrite(m_io + Virtio::DeviceStatus, 1, Virtio::StatusAcknowledge | Virtio::StatusDriver);
        // Accepts no optional features, which keeps the request and response headers in their
        // basic layout.
        m_bus.portWrite(m_io + Virtio::GuestFeatures, 4, 0);
        // The size and page number registers refer to the selected queue, so the selection comes
        // first.
        m_bus.portWrite(m_io + Virtio::QueueSelect, 2, Virtio::FirstRequestQueue);
        uint16_t const size = uint16_t(m_bus.portRead(m_io + Virtio::QueueSize, 2));
        if (!m_ring.attach(m_bus.ram() + ring, ring, size))
            return false;
        m_bus.portWrite(m_io + Virtio::QueuePfn, 4, m_ring.pfn());
        // Driver-OK is written last: from then on the device may use the queue, so its address
        // must already be set.
        m_bus.portWrite(m_io + Virtio::DeviceStatus, 1,
                        Virtio::StatusAcknowledge | Virtio::StatusDriver | Virtio::StatusDriverOk);
        return true;
    }

    // One command with dataBytes coming back at data; false when no answer came.
    bool command(uint8_t target, std::vector<uint8_t> const& cdb, uint32_t dataBytes,
                 Virtio::ScsiResponseHeader& answer)
    {
        Virtio::ScsiRequestHeader header {};
        Virtio::setLunAddress(header.lun, target, 0);
        // A new tag for each command keeps it distinct from the ones before it.
        header.tag = ++m_tag;
        // The command is copied at its own length, so it must fit the header's cdb field; the rest
        // of the field stays zero.
        std::memcpy(header.cdb, cdb.data(), cdb.size());
        std::memcpy(m_bus.ram() + request, &header, sizeof header);
        // The filler overwrites the previous answer, so a response the device never wrote cannot
        // be taken for a good one.
        std::memset(m_bus.ram() + response, 0xEE, sizeof answer);
        // The flag marks buffers the device writes. The one it only reads comes first, as virtio
        // requires within a chain.
        Virtio::RingBuffer const buffers[] = {
            { request, sizeof header, false },
            { response, sizeof answer, true },
            { data, dataBytes, true },
        };
        // Without data the third buffer is left out, so no zero-length descriptor enters the
        // chain. The returned id is compared with the used entry below.
        uint16_t const chain = m_ring.add(buffers, dataBytes ? 3 : 2);
        // The chain has to be visible in the ring before the notify write tells the device to
        // look.
        m_ring.publish();
        m_bus.portWrite(m_io + Virtio::QueueNotify, 2, Virtio::FirstRequestQueue);
        if (!m_bus.waitInterrupt(m_function.interruptLine, 10000))
            return false;
        uint32_t const cause = m_bus.portRead(m_io + Virtio::IsrStatus, 1); // lowers the line
        uint16_t id = 0;
        uint32_t written = 0;
        // An interrupt alone is not enough: the cause must be the queue, and the used entry must
        // name this chain. Otherwise answer is left untouched.
        if (!(cause & Virtio::IsrQueue) || !m_ring.takeUsed(id, written) || id != chain)
            return false;
        std::memcpy(&answer, m_bus.ram() + response, sizeof answer);
        return true;
    }

private:
    HardwareBus& m_bus;
    PciFunctionEntry m_function;
    uint16_t m_io;
    Virtio::SplitRing m_ring;
    uint64_t m_tag = 0;
};

// Takes the rest of the line after name and trims spaces at both ends: "Model Number:   QEMU
// HARDDISK  " gives "QEMU HARDDISK". A missing name gives an empty string.
std::string fieldOf(std::string const& text, std::string const& name)
{
    size_t const at = text.find(name);
    if (at == std::string::npos)
        return std::string();
    size_t const start = text.find_first_not_of(" \t", at + name.size());
    size_t const end = text.find('\n', start);
    std::string const value = text.substr(start, end - start);
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

}

TEST_F(SimulatedMachineTest, AnIdeAndAnAhciDiskOnThePcAreFoundIdentifiedAndInterrupt)
{
    std::string const ide = directory.image("ide.img", 1);
    std::string const ahci = directory.image("ahci.img", 2);
    std::unique_ptr<SimulatedMachine> machine = start("machine = pc\nmemory = 32M\n[ide]\nprimary.master = " + ide
                                                      + "\n[ahci 5]\nport0 = " + ahci + "\n");
    ASSERT_TRUE(machine);
    // Kept now because the machine is destroyed before the check at the end that its process is
    // gone.
    pid_t const pid = machine->qemuPid();
    ASSERT_GT(pid, 0);
    HardwareBus& bus = *machine;

    // The PCI table: both controllers with their ranges and lines.
    PciFunctionEntry ideFunction, ahciFunction;
    ASSERT_TRUE(findClass(bus, ideClass, ideFunction)) << logText();
    ASSERT_TRUE(findClass(bus, ahciClass, ahciFunction)) << logText();
    EXPECT_EQ(ideFunction.barKind[4], BarKind::io);
    EXPECT_GE(ideFunction.barBase[4], 0xC000u);
    EXPECT_EQ(ideFunction.barSize[4], 16u);
    EXPECT_EQ(ideFunction.interruptLine, primaryIdeLine);
    EXPECT_EQ(ahciFunction.device, 5u);
    EXPECT_EQ(ahciFunction.barKind[5], BarKind::memory);
    EXPECT_NE(ahciFunction.barBase[5], 0u);
    // Added in 64 bits, so a range running past 4 GB cannot wrap to a small number and pass.
    EXPECT_LE(uint64_t(ahciFunction.barBase[5]) + ahciFunction.barSize[5], 0xFEC00000u);
    // A PCI range has to start at a multiple of its own size.
    EXPECT_EQ(ahciFunction.barBase[5] % ahciFunction.barSize[5], 0u);
    EXPECT_GE(ahciFunction.interruptLine, 1u);
    EXPECT_LE(ahciFunction.interruptLine, 15u);
    EXPECT_NE(ahciFunction.interruptLine, primaryIdeLine);
    // The AHCI's registers answer at the assigned base: its version register.
    EXPECT_EQ(bus.registerRead(ahciFunction.barBase[5] + 0x10, 4), 0x00010000u);

    // lspci reads the dump: ids, classes, ranges and lines.
    if (toolInstalled("lspci")) {
        std::string const dump = directory.path() + "/pci.dump";
        std::string error;
        ASSERT_TRUE(machine->writePciDump(dump, error)) << error;
        std::string const listing = runTool("lspci -F '" + dump + "' -nn -v 2>&1");
        char expected[64];
        std::snprintf(expected, sizeof expected, "I/O ports at %x", ideFunction.barBase[4]);
        EXPECT_NE(listing.find(expected), std::string::npos) << listing;
        std::snprintf(expected, sizeof expected, "Memory at %08x", ahciFunction.barBase[5]);
        EXPECT_NE(listing.find(expected), std::string::npos) << listing;
        std::snprintf(expected, sizeof expected, "IRQ %u", ahciFunction.interruptLine);
        EXPECT_NE(listing.find(expected), std::string::npos) << listing;
        EXPECT_NE(listing.find("00:01.1 IDE interface [0101]"), std::string::npos) << listing;
        EXPECT_NE(listing.find("00:05.0 SATA controller [0106]"), std::string::npos) << listing;
        EXPECT_NE(listing.find("[8086:7010]"), std::string::npos) << listing;
        EXPECT_NE(listing.find("[8086:2922]"), std::string::npos) << listing;
        // A directory cannot be opened as the dump file, so the failure must come back as false.
        EXPECT_FALSE(machine->writePciDump(directory.path(), error));
    } else {
        std::printf("lspci (pciutils) is not installed: the dump is not read back\n");
    }

    // IDENTIFY on the primary master by PIO; its interrupt is line 14.
    bus.portWrite(PrimaryIde::driveSelect, 1, selectMaster);
    bus.portWrite(PrimaryIde::command, 1, identifyCommand);
    EXPECT_TRUE(bus.waitInterrupt(primaryIdeLine, 10000)) << logText();
    uint32_t const status = bus.portRead(PrimaryIde::command, 1);
    // Busy must be clear and data request set; other bits do not matter. A status of 0x58 passes,
    // as 0x58 & 0x88 is 0x08.
    EXPECT_EQ(status & (statusBusy | statusDataRequest), statusDataRequest) << std::hex << status;
    uint8_t identify[sectorBytes];
    // The count is in 16-bit items, so it is half the sector's bytes.
    bus.portReadString(PrimaryIde::data, 2, identify, sectorBytes / 2);
    if (toolInstalled("hdparm")) {
        std::string const identifyPath = directory.file("identify.txt", identifyText(identify));
        std::string const decoded = runTool("hdparm --Istdin < '" + identifyPath + "' 2>&1");
        EXPECT_EQ(fieldOf(decoded, "Model Number:"), "QEMU HARDDISK") << decoded;
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // digits after it are left open.
        EXPECT_EQ(fieldOf(decoded, "Serial Number:").rfind("QM0000", 0), 0u) << decoded;
        EXPECT_NE(decoded.find("LBA    user addressable sectors:       " + std::to_string(imageBytes / sectorBytes)),
                  std::string::npos)
            << decoded;
    } else {
        std::printf("hdparm is not installed: the identify data is not decoded\n");
    }
    // The status read lowered the line: a short wait finds nothing more.
    EXPECT_FALSE(bus.waitInterrupt(primaryIdeLine, 50));

    // The AHCI's line is the one its interrupt-line register names; its DMA lands in the RAM.
    EXPECT_TRUE(ahciIdentify(bus, ahciFunction)) << "line " << unsigned(ahciFunction.interruptLine) << "\n"
                                                 << logText();
    EXPECT_EQ(modelOf(bus.ram() + Ahci::buffer), "QEMU HARDDISK");

    // The RAM is one memory for host and machine.
    std::memcpy(bus.ram() + 0x200000, "shared", 6);
    // The first character is the lowest byte: 73 68 61 72 in memory reads as 0x72616873.
    EXPECT_EQ(bus.registerRead(0x200000, 4), 0x72616873u); // "shar"
    bus.registerWrite(0x200010, 4, 0x64636261u);
    EXPECT_EQ(std::memcmp(bus.ram() + 0x200010, "abcd", 4), 0);
    EXPECT_EQ(bus.ramSize(), 32u * 1024 * 1024);

    // The bus reference above refers to this object and must not be used from here on.
    machine.reset();
    EXPECT_TRUE(processGone(pid, 10)) << "QEMU pid " << pid << " is still there";
}

TEST_F(SimulatedMachineTest, OnTheQ35TheChipsetsAndASlotsAhciRaiseTheirLines)
{
    std::string const slotted = directory.image("slotted.img", 6);
    std::unique_ptr<SimulatedMachine> machine = start("machine = q35\nmemory = 16M\n[ahci 6]\nport0 = " + slotted
                                                      + "\n");
    ASSERT_TRUE(machine);
    std::vector<PciFunctionEntry> controllers;
    for (uint32_t i = 0; i < machine->functionCount(); ++i) {
        PciFunctionEntry entry;
        if (machine->functionEntry(i, entry) && entry.classCode >> 8 == ahciClass)
            controllers.push_back(entry);
    }
    // The ICH9's own AHCI (00:1f.2, no disk) and the one in slot 6.
    ASSERT_EQ(controllers.size(), 2u) << logText();
    // With a shared line, an interrupt from the chipset's controller could not be told from the
    // slot's.
    EXPECT_NE(controllers[0].interruptLine, controllers[1].interruptLine);
    // Picks by device number, so the order in which the functions are listed does not matter.
    PciFunctionEntry const& ahci = controllers[0].device == 6 ? controllers[0] : controllers[1];
    ASSERT_EQ(ahci.device, 6u);
    EXPECT_TRUE(ahciIdentify(*machine, ahci)) << "line " << unsigned(ahci.interruptLine) << "\n" << logText();
    EXPECT_EQ(modelOf(machine->ram() + Ahci::buffer), "QEMU HARDDISK");
}

TEST_F(SimulatedMachineTest, AVirtioScsiFunctionServesItsTargetsAsTheFileDescribesThem)
{
    std::string const three = directory.image("three.img", 5);
    std::string const five = directory.image("five.img", 6);
    std::unique_ptr<SimulatedMachine> machine = start(
        "machine = pc\nmemory = 16M\n[virtio-scsi 7]\ntarget3 = " + three
        + "\ntarget3.vendor = ACME CO\ntarget3.product = Disk = Three!\ntarget3.readonly = yes\ntarget5 = " + five
        + "\ntarget5.blocksize = 4096\n");
    ASSERT_TRUE(machine);
    PciFunctionEntry function;
    bool found = false;
    // Once found is true the call is skipped, so function keeps the matching entry and is not
    // overwritten by later ones.
    for (uint32_t i = 0; i < machine->functionCount(); ++i)
        found = found || (machine->functionEntry(i, function) && function.vendorId == Virtio::VendorId);
    ASSERT_TRUE(found) << logText();
    EXPECT_EQ(function.device, 7u);
    EXPECT_EQ(function.deviceId, Virtio::ScsiLegacyDeviceId);
    EXPECT_EQ(function.barKind[0], BarKind::io);
    EXPECT_GE(function.interruptLine, 1u);

    VirtioScsiHost host(*machine, function);
    ASSERT_TRUE(host.start());
    Virtio::ScsiResponseHeader answer;
    // Points into the shared RAM, so each command's data replaces the last; check it before
    // sending the next.
    uint8_t const* data = machine->ram() + VirtioScsiHost::data;
    ASSERT_TRUE(host.command(3, { 0x12, 0, 0, 0, 36, 0 }, 36, answer)) << logText(); // INQUIRY
    EXPECT_EQ(answer.response, Virtio::ResponseOk);
    EXPECT_EQ(answer.status, 0);
    // The vendor fills 8 characters and the product 16, padded with spaces. The product contains "
    // = ", so this also shows that the file's line is split at its first equals sign only.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(data) + 8, 24), "ACME CO Disk = Three!   ");

    // READ CAPACITY(10) after the power-on unit attention: last block and block size.
    std::vector<uint8_t> const readCapacity = { 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    ASSERT_TRUE(host.command(5, readCapacity, 8, answer));
    // Status 2 is CHECK CONDITION. Reporting the attention clears it, so one repeat is enough, and
    // none is made when the first try succeeds.
    if (answer.status == 2) {
        ASSERT_TRUE(host.command(5, readCapacity, 8, answer));
    }
    EXPECT_EQ(answer.status, 0);
    // Big-endian, and the last block rather than the count: a 1 MiB image in 4096-byte blocks has
    // 256 of them and would give 255.
    EXPECT_EQ(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3],
              imageBytes / 4096 - 1);
    EXPECT_EQ(uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7], 4096u);

    // A target the file does not name.
    ASSERT_TRUE(host.command(1, { 0x12, 0, 0, 0, 36, 0 }, 36, answer));
    EXPECT_EQ(answer.response, Virtio::ResponseBadTarget);
}

TEST_F(SimulatedMachineTest, AWaitEndsWhenItsLineIsGivenBackOrQemuGoes)
{
    std::string const ide = directory.image("ide.img", 3);
    std::unique_ptr<SimulatedMachine> machine = start("machine = pc\n[ide]\nprimary.master = " + ide + "\n");
    ASSERT_TRUE(machine);
    // Starts true so that only the wait's own result can make it false. It is read after join(),
    // so the two threads never touch it together.
    bool woken = true;
    std::thread waiter([&] { woken = machine->waitInterrupt(11, 30000); });
    // Gives the thread time to be inside the wait, so that the cancel ends a wait in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    machine->cancelWaits(11);
    waiter.join();
    EXPECT_FALSE(woken);

    // QEMU killed under the machine: operations fail at once, the log says why.
    pid_t const pid = machine->qemuPid();
    kill(pid, SIGKILL);
    // Waits for the process to be gone, so that the calls below meet a dead QEMU and not one still
    // ending.
    EXPECT_TRUE(processGone(pid, 10));
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(machine->waitInterrupt(primaryIdeLine, 30000));
    EXPECT_EQ(machine->portRead(PrimaryIde::command, 1), 0xFFu);
    // The wait alone was allowed 30 s, so staying under 20 s shows that it did not run to its
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_NE(logText().find("the machine's hardware is gone"), std::string::npos) << logText();
}

TEST_F(SimulatedMachineTest, WithoutQemuDevicesTheRamIsTheHostsAndNoQemuRuns)
{
    std::unique_ptr<SimulatedMachine> machine = start("machine = q35\nmemory = 8M\n");
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->qemuPid(), 0);
    EXPECT_EQ(machine->functionCount(), 0u);
    EXPECT_EQ(machine->ramSize(), 8u * 1024 * 1024);
    // Touches the last byte, so the host's memory must really extend to the full size.
    machine->ram()[machine->ramSize() - 1] = 1;
    EXPECT_EQ(machine->portRead(0x1F7, 1), 0xFFu);
    // Nothing raises a line here, but giving it back still ends a wait.
    bool woken = true;
    std::thread waiter([&] { woken = machine->waitInterrupt(5, 30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const before = std::chrono::steady_clock::now();
    machine->cancelWaits(5);
    waiter.join();
    EXPECT_FALSE(woken);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));

    // A device the host models itself needs no QEMU either.
    std::unique_ptr<SimulatedMachine> modelled = start("machine = pc\n[scsi-u160 3]\n");
    // Made while the first machine still exists.
    ASSERT_TRUE(modelled);
    EXPECT_EQ(modelled->qemuPid(), 0);
    EXPECT_EQ(modelled->functionCount(), 1u);
}

// choice ended by SIGTERM or SIGKILL leaves no QEMU behind.
TEST_F(SimulatedMachineTest, NoQemuOutlivesChoice)
{
    std::string const ide = directory.image("ide.img", 4);
    std::string const machineFile = directory.file("choice.ini", "machine = pc\n[ide]\nprimary.master = " + ide + "\n");
    for (int signal : { SIGTERM, SIGKILL }) {
        // One log for each signal, so the second round cannot find the first round's pid.
        std::string const log = directory.path() + "/choice-" + std::to_string(signal) + ".log";
        // Declared outside the inner block because it is checked after the HostProgram object is
        // gone.
        pid_t pid = 0;
        {
            HostProgram choice(
                KORVANE_CHOICE,
                { "--machine", machineFile, "--log", log, "--logs", directory.path() + "/logs", "--headless", "run" });
            ASSERT_TRUE(choice.started());
            choice.waitUntil(
                [&] {
                    std::string const text = readText(log);
                    size_t const at = text.find("machine: QEMU pid ");
                    // The log may be read while its line is half written. Waiting for " started"
                    // after the pid makes sure all the digits are there.
                    if (at == std::string::npos || text.find(" started", at) == std::string::npos)
                        return false;
                    // 18 is the length of "machine: QEMU pid ", so the conversion starts at the
                    // first digit.
                    pid = pid_t(std::atoi(text.c_str() + at + 18));
                    return true;
                },
                60);
            ASSERT_GT(pid, 0) << readText(log);
            // The machine is up once its PCI table is logged.
            choice.waitUntil([&] { return readText(log).find("machine: PCI 00:01.1") != std::string::npos; }, 60);
            ASSERT_FALSE(choice.ended()) << readText(log);
            // Shows that the pid names a running process; otherwise finding it gone later would
            // prove nothing.
            EXPECT_FALSE(processGone(pid, 0));
            // Debian's qemu-system-i386 is a script that execs the emulator in the same process.
            std::string const command = readText("/proc/" + std::to_string(pid) + "/cmdline");
            EXPECT_NE(command.find("qemu-system-i386"), std::string::npos) << command;
            EXPECT_NE(command.find("-qtest"), std::string::npos) << command;
            // The choice process itself (or the emulator running it) gets the signal.
            choice.signal(signal);
            EXPECT_TRUE(choice.wait(30));
        }
        // SIGKILL cannot be caught, so in that round no clean-up code in choice can run and QEMU
        // has to end all the same.
        EXPECT_TRUE(processGone(pid, 10)) << "QEMU pid " << pid << " outlived choice ended by signal " << signal;
    }
}

// A program in QEMU's name that never connects and leaves a child holding its
// standard error: choice still ends, with status 1 and the reason, and the child
// ends with it.
TEST_F(SimulatedMachineTest, AQemuThatNeverConnectsEndsChoiceWithTheReason)
{
    constexpr int limitSeconds = 30;
    std::string const bin = directory.path() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string const childPid = directory.path() + "/child.pid";
    // The sleep inherits the script's standard error and holds it open, and its pid goes to a file
    // for the check at the end. The wait keeps the script itself running.
    std::string const fake = directory.file("bin/qemu-system-i386",
                                            "#!/bin/sh\nsleep 600 &\necho $! > '" + childPid + "'\nwait\n");
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
    std::string const ide = directory.image("ide.img", 5);
    std::string const machineFile = directory.file("fake.ini", "machine = pc\n[ide]\nprimary.master = " + ide + "\n");
    std::string const log = directory.path() + "/fake.log";
    std::string const errors = directory.path() + "/fake.err";
    int const errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    char const* const path = std::getenv("PATH");
    // Copied into a string because setenv() may invalidate the pointer getenv() returned.
    std::string const oldPath = path ? path : "";
    // The directory goes in front, so the script is found before an installed QEMU.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    HostProgramOptions options;
    options.errorFd = errorFile;
    auto const began = std::chrono::steady_clock::now();
    HostProgram choice(
        KORVANE_CHOICE,
        { "--machine", machineFile, "--log", log, "--logs", directory.path() + "/logs", "--headless", "run" }, options);
    // The test's own PATH is put back as soon as choice has been launched, so later tests find the
    // installed QEMU again.
    setenv("PATH", oldPath.c_str(), 1);
    close(errorFile);
    bool const ended = choice.wait(limitSeconds);
    // Measured before stop(), so the time stop() takes does not count.
    auto const took = std::chrono::steady_clock::now() - began;
    choice.stop();
    std::string const said = readText(errors);
    EXPECT_TRUE(ended) << said;
    EXPECT_LE(took, std::chrono::seconds(limitSeconds));
    EXPECT_EQ(choice.status(), 1);
    EXPECT_NE(said.find("QEMU did not connect within 20 s"), std::string::npos) << said;
    pid_t const child = pid_t(std::atoi(readText(childPid).c_str()));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child, 10)) << "the fake's child outlived choice";
    // Only matters when the check above failed: it keeps the sleep from staying behind for the
    // rest of its 600 seconds.
    if (!processGone(child, 0))
        kill(child, SIGKILL);
}

// A QEMU that connects and never answers: the machine is not made, and the reason
// given is the client's own, within the answer time and a margin.
TEST_F(SimulatedMachineTest, AQemuThatNeverAnswersIsReportedAsSuch)
{
    MachineDescription description;
    std::string error;
    std::string const ide = directory.image("mute.img", 4);
    ASSERT_TRUE(readMachineFile(directory.file("mute.ini", "machine = pc\n[ide]\nprimary.master = " + ide + "\n"),
                                description, error))
        << error;
    auto const began = std::chrono::steady_clock::now();
    // Calls create() directly because start() would record the expected failure as an error. The
    // path names the mute program in place of the QEMU that was found.
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, KORVANE_MUTE_QEMU, collect,
                                                                         error);
    auto const took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(machine);
    EXPECT_EQ(error, "machine: QEMU did not answer within 10 s") << logText();
    // With an answer time of 10 s, the limit comes to 20 s.
    EXPECT_LE(took, std::chrono::seconds(QtestClient::answerTimeoutMs / 1000 + 10));
}
