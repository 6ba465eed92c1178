/*
 * Checks the host's start in two parts: reading the command line into HostOptions, and the state
 * and log that the kernel's start-up leaves behind. The option tests go through a local helper
 * that builds an argument vector, then compare the fields and the log paths derived from them. The
 * start-up test needs the kernel table first, then looks at the kernel's own objects and searches
 * the log for the steps in their order.
 */
#include "support/KernelTestSupport.h"

#include "hostkernel/boot/HostStart.h"
#include "hostkernel/machine/KernelAddons.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/Process.h"

#include <cstdio>
#include <gtest/gtest.h>

using namespace HostKernel;

namespace {

// Puts a program name in front, since the parser gets the vector as main would. Options are not
// reset here, so several calls on one object add up.
bool parse(std::vector<char const*> const& arguments, HostOptions& options, std::string& error)
{
    std::vector<char const*> argv { "choice" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return parseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

}

TEST(HostStart, OptionsNameThePacketTheLogAndTheBootFlags)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parse({ "--packet", "/data/choice.dat", "--boot-flags", "0x100000" }, options, error)) << error;
    EXPECT_EQ(options.packetPath, "/data/choice.dat");
    EXPECT_EQ(options.bootFlags, 0x100000u);
    // Without a log option both paths come from the packet: ".log" is appended to its full name,
    // and "logs" is placed in its directory.
    EXPECT_EQ(hostLogPath(options), "/data/choice.dat.log");
    EXPECT_EQ(hostLogsPath(options), "/data/logs");
    ASSERT_TRUE(parse({ "--log", "/tmp/run.log", "--boot-flags", "12" }, options, error));
    EXPECT_EQ(hostLogPath(options), "/tmp/run.log");
    // The directory of logs follows an explicit log file, here to /tmp.
    EXPECT_EQ(hostLogsPath(options), "/tmp/logs");
    ASSERT_TRUE(parse({ "--logs", "/tmp/mine" }, options, error));
    EXPECT_EQ(hostLogsPath(options), "/tmp/mine");
    // Still 12 from the parse before, as the last one did not name the flags.
    EXPECT_EQ(options.bootFlags, 12u);

    // Each list must be refused. 0x100000000 is one more than 32 bits can hold, "12abc" has
    // characters left after the number, and the others lack a value or hold a word that is not
    // accepted there.
    for (auto const& bad : std::vector<std::vector<char const*>> { { "--boot-flags", "-1" },
                                                                   { "--boot-flags", "0x100000000" },
                                                                   { "--boot-flags", "12abc" },
                                                                   { "--boot-flags", "" },
                                                                   { "--packet" },
                                                                   { "--window" },
                                                                   { "--log", "--drive", "/images/a.img" },
                                                                   { "--logs" } }) {
        HostOptions refused;
        EXPECT_FALSE(parse(bad, refused, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(HostStart, DrivesAndVolumesMayBeGivenMoreThanOnce)
{
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parse({ "--drive", "/images/a.img", "--volume", "/srv/images", "--drive", "/dev/sdz" }, options, error))
        << error;
    // Repeated options are collected in the order given, even with another option between them.
    EXPECT_EQ(options.drives, (std::vector<std::string> { "/images/a.img", "/dev/sdz" }));
    EXPECT_EQ(options.volumes, (std::vector<std::string> { "/srv/images" }));
    HostOptions refused;
    EXPECT_FALSE(parse({ "--drive" }, refused, error));
    EXPECT_FALSE(parse({ "--volume" }, refused, error));
}

TEST(HostStart, StepsBuildTheKernelOnce)
{
    ASSERT_NE(KernelTest::table(), nullptr);
    EXPECT_TRUE(hostStartKernel());
    EXPECT_TRUE(globalDbReady());
    ASSERT_NE(selfProcess(), nullptr);
    // The kernel's own process has privilege 31 and no process id.
    EXPECT_EQ(selfProcess()->privilege, 31u);
    EXPECT_EQ(selfProcess()->pid, 0u);
    EXPECT_TRUE(addonReady());
    std::string log = KernelTest::logText();
    // The count is logged in hexadecimal, so ten files would read 0xA.
    char count[32];
    std::snprintf(count, sizeof count, "addoncount = 0x%X\n", KernelTest::packetFileCount);
    char const* steps[] = { "Init VMem\n\r\n",         "Init Heap\n\r\n",
                            "Init Global Db\n\r\n",    "Init Thread Helper\n\r\n",
                            "Init SoftReset\n\r\n",    "Init Self Proc\n\r\n",
                            "Init IO Manager\n\r\n",   count,
                            "Init Alive Thread\n\r\n", "Init Loop of Life\n\r\n" };
    // Each search starts where the last step was found, which makes the order count as well as the
    // presence. A missing step leaves the position alone, so the later ones are still checked.
    size_t at = 0;
    for (char const* step : steps) {
        size_t found = log.find(step, at);
        EXPECT_NE(found, std::string::npos) << step;
        if (found != std::string::npos)
            at = found;
    }
}
