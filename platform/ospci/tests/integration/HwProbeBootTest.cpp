// hwprobe.exe runs on a simulated machine of QEMU's PIIX IDE and AHCI
// controllers: through the platform's hardware classes alone it identifies and
// reads a disk on each. hdparm decodes the same identify words the program read,
// and no QEMU is left once choice has ended.
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "platform/ospci/tests/integration/HwProbeShared.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;
using namespace HwProbeCheck;
using namespace MachineBoot;

namespace {

constexpr int timeLimitSeconds = 180;

// Fills a raw image of 2048 blocks of 512 bytes, 1 MiB, with diskByte's pattern. The program works
// out the same bytes for itself, so data from the wrong disk shows: block 0 starts with 71 on disk
// 1 and with 142 on disk 2.
void writeDisk(std::string const& path, uint32_t disk)
{
    std::vector<char> bytes(size_t(diskBlocks) * blockBytes);
    for (uint32_t b = 0; b < diskBlocks; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[size_t(b) * blockBytes + i] = char(diskByte(disk, b, i));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

// Processes whose command line names the path.
unsigned processesNaming(std::string const& path)
{
    unsigned count = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* entry = readdir(proc)) {
        // Processes appear in /proc as directories named by number; entries such as self or
        // meminfo are passed over.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        // The arguments in cmdline are separated by zero bytes, so the file is read whole as
        // binary. A process that has ended meanwhile gives an empty line and is not counted.
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(path) != std::string::npos && line.find("qemu-system") != std::string::npos)
            ++count;
    }
    closedir(proc);
    return count;
}

}

TEST(HwProbeBoot, TheHardwareClassesReachQemusIdeAndAhciDisks)
{
    std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" }, { "hdparm", "hdparm" } });
    if (!missing.empty())
        GTEST_SKIP() << missing;

    // The process id keeps the files of two runs at the same time apart.
    std::string const base = TestKit::temporaryDirectory() + "/hwprobe-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const machinePath = base + ".ini";
    std::string const ideDisk = base + "-ide.img";
    std::string const ahciDisk = base + "-ahci.img";
    ASSERT_EQ(writePacket(packetPath,
                          { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "ospci.dll",
                            "hwprobe.exe" },
                          {}, "[hwprobe.exe]\r\n"),
              "");
    writeDisk(ideDisk, 1);
    writeDisk(ahciDisk, 2);
    // Disk 1 becomes the primary master and disk 2 sits on AHCI port 0, which is where the program
    // looks for them.
    std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = " << ideDisk
                               << "\n\n[ahci 4]\nport0 = " << ahciDisk << "\n";

    unsigned passed = 0, failed = 0;
    {
        // The inner block ends the host object's life before the log is read for the last time and
        // leftover processes are counted.
        HostProgram host(KORVANE_CHOICE,
                         { "--machine", machinePath, "--packet", packetPath, "--log", logPath, "--headless", "run" });
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    // The path holds this test's process id, so a QEMU of another run does not count.
    unsigned const left = processesNaming(ideDisk);

    // The identify words as the program printed them, for hdparm.
    std::string words;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        size_t at = text.find(identifyLead);
        // The size of the lead includes its closing zero, hence the minus one; what is left is the
        // row of eight words.
        if (at != std::string::npos)
            words += text.substr(at + sizeof(identifyLead) - 1) + "\n";
    }
    std::string const wordsPath = base + ".identify";
    std::ofstream(wordsPath) << words;
    std::string const decoded = run("hdparm --Istdin < '" + wordsPath + "' 2>&1");

    // The files go before the assertions that follow, because a failed ASSERT leaves the test at
    // once and would leave them behind.
    for (std::string const& path : { packetPath, logPath, machinePath, ideDisk, ahciDisk, wordsPath })
        unlink(path.c_str());

    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (hwprobe in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    // Catches a run that stopped early without a failed check: when probeAhci gets no header it
    // just returns, and at most 15 checks have passed by then.
    EXPECT_GE(passed, 20u) << log;
    EXPECT_EQ(left, 0u) << "a QEMU of this test still runs after choice ended";

    // Without this, two missing model names would compare as equal below.
    ASSERT_FALSE(valueAfter(decoded, "Model Number:").empty()) << decoded;
    EXPECT_EQ(valueAfter(log, "hwprobe model="), valueAfter(decoded, "Model Number:")) << decoded;
    EXPECT_EQ(valueAfter(log, "hwprobe serial="), valueAfter(decoded, "Serial Number:")) << decoded;
    EXPECT_EQ(valueAfter(decoded, "LBA    user addressable sectors:"), std::to_string(diskBlocks)) << decoded;
}
