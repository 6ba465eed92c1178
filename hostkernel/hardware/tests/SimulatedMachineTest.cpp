// QEMU's pc with an IDE and an AHCI disk behind the bus: the firmware step's PCI
// table read back by lspci, an IDENTIFY by PIO decoded by hdparm, the IDE
// interrupt, the shared RAM, and no QEMU left afterwards.
#include "hostkernel/hardware/SimulatedMachine.h"
#include "hostkernel/hardware/MachineFile.h"
#include "hostkernel/hardware/QemuProcess.h"
#include "hostkernel/tests/support/HostProgram.h"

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

namespace {

// Starts machines from short texts and compares what the bus reports with independent readers:
// lspci for the PCI dump, hdparm for the disk's identify data, and /proc for QEMU's process. The
// machine's log arrives through collect into one locked list that logText copies out for checks
// and failure messages. MachineDirectory supplies the disk images and machine files and removes
// them at the end. The tests go from a running machine with two controllers, over waits that are
// cancelled or lose their QEMU, to one without devices and finally to the separate choice program
// ended by signals.
constexpr uint32_t imageBytes = 8 * 1024 * 1024;
constexpr uint32_t sectorBytes = 512;

// Guards logLines in collect and logText, so a line can arrive while a test is building its
// failure message.
std::mutex logLock;
std::vector<std::string> logLines;

void collect(char const* line)
{
    std::lock_guard<std::mutex> hold(logLock);
    logLines.push_back(line);
}

std::string logText()
{
    std::lock_guard<std::mutex> hold(logLock);
    std::string text;
    for (std::string const& line : logLines)
        text += line + "\n";
    return text;
}

// Reads to the end of the stream instead of asking for a size, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty text, which processGone takes as the sign
// that the process is gone.
std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only standard output is captured, so callers add 2>&1 to see a tool's complaints too. The exit
// status is dropped; a pipe that cannot be opened gives an empty text.
std::string runTool(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool toolInstalled(char const* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// True once no process has the id (or only its zombie is left); bounded.
bool processGone(pid_t pid, int limitSeconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        std::string const stat = readText("/proc/" + std::to_string(pid) + "/stat");
        // The second field of stat is the program's name in parentheses and may itself contain
        // spaces or a parenthesis, so the last one is searched. The state letter follows two
        // characters later: in "1234 (name) Z 1" it is the Z.
        size_t const close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        // The deadline is tested after the process, so a limit of 0 still makes one real check.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class MachineDirectory {
public:
    MachineDirectory()
    {
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/korvane-machine-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~MachineDirectory() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    // An image whose sector n starts with "sector n" and holds the seed after.
    std::string image(std::string const& name, uint8_t seed)
    {
        std::string const path = m_path + "/" + name;
        std::vector<char> bytes(imageBytes);
        for (uint32_t i = 0; i < imageBytes; ++i)
            bytes[i] = char(uint8_t(i * 7 + seed));
        // 8 MiB make 16384 sectors, so the longest text is "sector 16383": 12 characters and the
        // terminating zero, within the 16 allowed.
        for (uint32_t sector = 0; sector < imageBytes / sectorBytes; ++sector)
            std::snprintf(&bytes[sector * sectorBytes], 16, "sector %u", sector);
        // The temporary stream is closed at the end of this statement, so the image is complete on
        // disk before its path is handed out.
        std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
        return path;
    }
    std::string file(std::string const& name, std::string const& text)
    {
        std::string const path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

// The PIIX IDE's primary channel in compatibility mode.
namespace PrimaryIde {
enum : uint16_t {
    data = 0x1F0,
    driveSelect = 0x1F6,
    command = 0x1F7, // status when read
};
}
constexpr uint8_t identifyCommand = 0xEC;
constexpr uint8_t selectMaster = 0xA0;
constexpr uint8_t statusBusy = 0x80;
constexpr uint8_t statusDataRequest = 0x08;
constexpr uint32_t primaryIdeLine = 14;

// Class and subclass without the programming interface, the form findClass compares: a class code
// of 0x010601 shifted right by 8 is 0x0106.
uint32_t const ideClass = 0x0101;
uint32_t const ahciClass = 0x0106;

class SimulatedMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qemu = QemuProcess::find();
        // Skipping in SetUp keeps the test body from running, so this applies to the whole
        // fixture, including the test whose machine starts no QEMU.
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        logLines.clear();
    }

    // Failures are recorded here with the log, but null is still returned, so a test must assert
    // the pointer before it uses the machine.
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
    MachineDirectory directory;
};

// Stops at the first match in table order. The entry is also the scratch space of the search, so
// it means something only when the result is true.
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
        // Each word arrives low byte first and is printed high byte first: the bytes 40 00 become
        // "0040". Eight words make a line.
        std::snprintf(item, sizeof item, "%02x%02x%c", bytes[2 * word + 1], bytes[2 * word],
                      word % 8 == 7 ? '\n' : ' ');
        text += item;
    }
    return text;
}

// Returns what follows the name on its line, without the blanks around it; a missing name or a
// blank value gives an empty string. "Model Number:   QEMU HARDDISK   " gives "QEMU HARDDISK".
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
    // Kept apart from the machine, because it is needed after the machine has been destroyed.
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
    EXPECT_LE(uint64_t(ahciFunction.barBase[5]) + ahciFunction.barSize[5], 0xFEC00000u);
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
        // A directory cannot be opened as a file to write, so this must come back as a failure.
        EXPECT_FALSE(machine->writePciDump(directory.path(), error));
    } else {
        std::printf("lspci (pciutils) is not installed: the dump is not read back\n");
    }

    // IDENTIFY on the primary master by PIO; its interrupt is line 14.
    bus.portWrite(PrimaryIde::driveSelect, 1, selectMaster);
    bus.portWrite(PrimaryIde::command, 1, identifyCommand);
    EXPECT_TRUE(bus.waitInterrupt(primaryIdeLine, 10000)) << logText();
    // Reading this register also acknowledges the drive's interrupt, so it comes after the wait;
    // the short wait further down relies on it.
    uint32_t const status = bus.portRead(PrimaryIde::command, 1);
    // Both bits are masked but only one may remain: data is ready and the drive is no longer busy.
    EXPECT_EQ(status & (statusBusy | statusDataRequest), statusDataRequest) << std::hex << status;
    uint8_t identify[sectorBytes];
    // The count is in units of 2 bytes, so 256 reads of the data port fill the 512 bytes.
    bus.portReadString(PrimaryIde::data, 2, identify, sectorBytes / 2);
    if (toolInstalled("hdparm")) {
        std::string const identifyPath = directory.file("identify.txt", identifyText(identify));
        std::string const decoded = runTool("hdparm --Istdin < '" + identifyPath + "' 2>&1");
        EXPECT_EQ(fieldOf(decoded, "Model Number:"), "QEMU HARDDISK") << decoded;
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(fieldOf(decoded, "Serial Number:").rfind("QM0000", 0), 0u) << decoded;
        EXPECT_NE(decoded.find("LBA    user addressable sectors:       " + std::to_string(imageBytes / sectorBytes)),
                  std::string::npos)
            << decoded;
    } else {
        std::printf("hdparm is not installed: the identify data is not decoded\n");
    }
    // The status read lowered the line: a short wait finds nothing more.
    EXPECT_FALSE(bus.waitInterrupt(primaryIdeLine, 50));

    // The RAM is one memory for host and machine.
    std::memcpy(bus.ram() + 0x200000, "shared", 6);
    EXPECT_EQ(bus.registerRead(0x200000, 4), 0x72616873u); // "shar"
    bus.registerWrite(0x200010, 4, 0x64636261u);
    EXPECT_EQ(std::memcmp(bus.ram() + 0x200010, "abcd", 4), 0);
    EXPECT_EQ(bus.ramSize(), 32u * 1024 * 1024);

    machine.reset();
    EXPECT_TRUE(processGone(pid, 10)) << "QEMU pid " << pid << " is still there";
}

TEST_F(SimulatedMachineTest, AWaitEndsWhenItsLineIsGivenBackOrQemuGoes)
{
    std::string const ide = directory.image("ide.img", 3);
    std::unique_ptr<SimulatedMachine> machine = start("machine = pc\n[ide]\nprimary.master = " + ide + "\n");
    ASSERT_TRUE(machine);
    // Starts as true, so the false expected below has to come from the wait itself. It may be read
    // only after the join.
    bool woken = true;
    std::thread waiter([&] { woken = machine->waitInterrupt(11, 30000); });
    // Gives the thread time to enter its wait, so that the cancellation meets a wait in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    machine->cancelWaits(11);
    waiter.join();
    EXPECT_FALSE(woken);

    // QEMU killed under the machine: operations fail at once, the log says why.
    pid_t const pid = machine->qemuPid();
    kill(pid, SIGKILL);
    EXPECT_TRUE(processGone(pid, 10));
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(machine->waitInterrupt(primaryIdeLine, 30000));
    EXPECT_EQ(machine->portRead(PrimaryIde::command, 1), 0xFFu);
    // The wait alone was allowed 30 seconds, so staying under 20 for both operations shows that it
    // did not simply run out.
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
    // Touches the last byte, so the memory has to be there up to the size reported.
    machine->ram()[machine->ramSize() - 1] = 1;
    // No device answers this port, and a read that nobody answers gives all ones in the width
    // asked for.
    EXPECT_EQ(machine->portRead(0x1F7, 1), 0xFFu);

    // Devices the host has no model of yet are refused, not left out.
    MachineDescription description;
    std::string error;
    std::string const text = "machine = pc\n[ohci1394 3]\n";
    // The text itself is valid and parses; the refusal comes later, when the machine is created,
    // and names the section.
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error));
    EXPECT_FALSE(SimulatedMachine::create(description, qemu, collect, error));
    EXPECT_EQ(error, "machine: [ohci1394 3]: the host has no model of this device yet");
}

// choice ended by SIGTERM or SIGKILL leaves no QEMU behind.
TEST_F(SimulatedMachineTest, NoQemuOutlivesChoice)
{
    std::string const ide = directory.image("ide.img", 4);
    std::string const machineFile = directory.file("choice.ini", "machine = pc\n[ide]\nprimary.master = " + ide + "\n");
    // SIGTERM can be handled by the program, SIGKILL cannot, so in the second round QEMU has to go
    // without any cleanup by choice.
    for (int signal : { SIGTERM, SIGKILL }) {
        // One log for each signal; with a shared one the second round could pick up the first
        // round's process id.
        std::string const log = directory.path() + "/choice-" + std::to_string(signal) + ".log";
        pid_t pid = 0;
        {
            HostProgram choice(
                KORVANE_CHOICE,
                { "--machine", machineFile, "--log", log, "--logs", directory.path() + "/logs", "--headless", "run" });
            ASSERT_TRUE(choice.started());
            choice.waitUntil(
                [&] {
                    std::string const text = readText(log);
                    // The log is read while it is being written. Waiting for " started" behind the
                    // number makes sure that all its digits are there.
                    size_t const at = text.find("machine: QEMU pid ");
                    if (at == std::string::npos || text.find(" started", at) == std::string::npos)
                        return false;
                    // 18 is the length of "machine: QEMU pid ", and atoi stops at the blank after
                    // the digits.
                    pid = pid_t(std::atoi(text.c_str() + at + 18));
                    return true;
                },
                60);
            ASSERT_GT(pid, 0) << readText(log);
            // The machine is up once its PCI table is logged.
            choice.waitUntil([&] { return readText(log).find("machine: PCI 00:01.1") != std::string::npos; }, 60);
            ASSERT_FALSE(choice.ended()) << readText(log);
            // With a limit of 0 this asks whether QEMU is running right now; otherwise its absence
            // at the end would prove nothing.
            EXPECT_FALSE(processGone(pid, 0));
            // Debian's qemu-system-i386 is a script that execs the emulator in the same process.
            std::string const command = readText("/proc/" + std::to_string(pid) + "/cmdline");
            EXPECT_NE(command.find("qemu-system-i386"), std::string::npos) << command;
            EXPECT_NE(command.find("-qtest"), std::string::npos) << command;
            // The choice process itself (or the emulator running it) gets the signal.
            choice.signal(signal);
            EXPECT_TRUE(choice.wait(30));
        }
        EXPECT_TRUE(processGone(pid, 10)) << "QEMU pid " << pid << " outlived choice ended by signal " << signal;
    }
}
