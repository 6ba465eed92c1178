// Boots the host on a packet of the boot test programs, headless and with a time
// limit, and reads the programs' results from the host log: their closing line and
// the exception reports of the children that fault.
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/TestPacket.h"
#include "loader/pe/tests/PeTestImages.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int timeLimitSeconds = 120;

std::string bytes(std::string const& imageName)
{
    std::vector<uint8_t> image = readImage(imagePath(imageName));
    return std::string(image.begin(), image.end());
}

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool startsWith(std::string const& text, std::string const& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The report lines of a fault on the named thread, or empty.
std::vector<std::string> reportOf(std::vector<std::string> const& lines, std::string const& thread)
{
    size_t const reportLines = 20;
    for (size_t i = 0; i + reportLines <= lines.size(); ++i) {
        if (lines[i] == "exception in user code???" && lines[i + 18] == "thd name = " + thread)
            return std::vector<std::string>(lines.begin() + long(i), lines.begin() + long(i + reportLines));
    }
    return {};
}

// Runs the host; its exit status, or -1 when it was stopped at the time limit.
int boot(std::string const& packet, std::string const& log)
{
    HostProgram host(KORVANE_BOOT_HOST, { "--packet", packet, "--log", log, "--logs", log + "-logs" });
    return host.wait(timeLimitSeconds) ? host.status() : -1;
}

}

TEST(Boot, ProgramsRunTalkAndEndInTheHost)
{
    std::string driver = bytes("hkbootdriver.srv");
    std::string child = bytes("bootchild.exe");
    ASSERT_FALSE(driver.empty()) << imagePath("hkbootdriver.srv");
    ASSERT_FALSE(child.empty()) << imagePath("bootchild.exe");
    std::string base = TestKit::temporaryDirectory() + "/hostkernel-boot-" + std::to_string(getpid());
    std::string packet = base + ".packet";
    std::string log = base + ".log";
    ASSERT_TRUE(TestPacket::write(packet, { { "osexec.srv", driver }, { "bootchild.exe", child } }));

    int status = boot(packet, log);
    std::string text = readFile(log);
    unlink(packet.c_str());
    unlink(log.c_str());
    rmdir((log + "-logs").c_str());
    EXPECT_EQ(status, 0) << "-1: the host did not end in " << timeLimitSeconds << " s\n" << text;

    // The programs' own verdict: the last closing line.
    std::vector<std::string> lines = linesOf(text);
    unsigned passed = 0, failed = 0;
    bool closed = false;
    for (std::string const& line : lines)
        if (std::sscanf(line.c_str(), "%u passed, %u failed", &passed, &failed) == 2)
            closed = true;
    ASSERT_TRUE(closed) << text;
    std::cout << passed << " passed, " << failed << " failed (programs in the host)\n";
    EXPECT_EQ(failed, 0u) << text;
    EXPECT_EQ(passed, 28u) << text;

    // A write to address 0 on the main thread, then on a thread named "faulter".
    std::vector<std::string> const expected = {
        "exception in user code???",
        "proc name = bootchild.exe",
        "Expection Info",
        "adr   = ",
        "code  = C0000005",
        "flags = 0",
        "faulttype = 1",
        "faultadr = 0",
        "regs:eax = ",
        "ebx = ",
        "ecx = ",
        "edx = ",
        "esi = ",
        "edi = ",
        "eip = ",
        "ebp = ",
        "esp = ",
        "eflags = ",
        "thd name = ",
        "image = bootchild.exe, offset = ",
    };
    for (char const* thread : { "main", "faulter" }) {
        SCOPED_TRACE(thread);
        std::vector<std::string> report = reportOf(lines, thread);
        ASSERT_EQ(report.size(), expected.size()) << text;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(startsWith(report[i], expected[i])) << report[i];
        // The exception address is the faulting instruction.
        EXPECT_EQ(report[3].substr(8), report[14].substr(6));
    }
}
