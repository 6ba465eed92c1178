#pragma once

// A drive copy on a booted machine, as the disk services' boot tests run it: a
// scratch directory holding FatCopyFixture's source image (a partition table and
// a FAT16 volume with files), a fresh zero target for each copy, a pc machine
// with the test's disks, and choice running copybench.exe with the copy and its
// drives until copybench writes its line. The checks of a sector copy are
// shared too: the counts, the target's bytes (cmp) and table (sfdisk), the
// source unchanged. The test target defines KORVANE_CHOICE.
#include "app/tests/integration/FatCopyFixture.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace BootCopyFixture {

constexpr int timeLimitSeconds = 600;
constexpr char const copyLead[] = "copybench: ";

// One run of copybench on the machine.
struct Copy {
    std::string name; // copybench's copy: "sectorcopy", "keenmove-grow"
    std::string sourceDrive;
    std::string targetDrive;
    // The machine file's sections that hold the disks, each with its keys.
    std::string disks;
};

// What a run needs beyond the product's images and gives beyond the host log.
struct CopyExtras {
    // A log of the logs directory added to the answer; empty for none.
    std::string serviceLog;
    // A test image that goes into the packet under a product image's name in its
    // place; both empty for none.
    std::string standIn;
    std::string standInFor;
};

class BootCopy : public ::testing::Test {
protected:
    // kind names the scratch directory.
    explicit BootCopy(std::string const& kind)
        : m_scratch("korvane-" + kind)
    {
    }

    void SetUp() override
    {
        std::string missing = MachineBoot::missingCopyTool();
        if (missing.empty())
            missing = MachineBoot::missingTool({ { "fsck.fat", "dosfstools" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(m_scratch.made()) << "no scratch directory in " << TestKit::temporaryDirectory();
        std::ofstream(source()).close();
        std::filesystem::resize_file(source(), FatCopyFixture::sourceBytes);
        ASSERT_EQ(FatCopyFixture::makeSource(source(), m_scratch.path()), "");
        m_sourceSum = checksum(source());
    }

    std::string source() const { return m_scratch.path("source.img"); }
    std::string target() const { return m_scratch.path("target.img"); }
    std::string work() const { return m_scratch.path(); }

    static std::string checksum(std::string const& path)
    {
        return MachineBoot::run("sha256sum < " + FatCopyFixture::shellQuoted(path));
    }

    // Boots the machine with copybench running the copy onto a fresh zero target
    // of FatCopyFixture::targetBytes; copybench's line in the host log, then the
    // log and the service's log.
    std::string copy(Copy const& copy, CopyExtras const& extras = {})
    {
        using namespace MachineBoot;
        std::filesystem::remove(target());
        std::ofstream(target()).close();
        std::filesystem::resize_file(target(), FatCopyFixture::targetBytes);
        std::string const packetPath = m_scratch.path("copy.packet");
        std::string const logPath = m_scratch.path("choice.log");
        std::string const machinePath = m_scratch.path("machine.ini");
        std::string const logs = m_scratch.path("logs");
        std::vector<PacketWriter::AddonFile> more;
        if (!extras.standIn.empty())
            more.push_back({ extras.standInFor, readImage(imagePath(extras.standIn)) });
        EXPECT_EQ(writePacket(packetPath, systemImages(extras.standInFor), more,
                              "[copybench.exe]\r\narg1=" + copy.name + "\r\narg2=" + copy.sourceDrive
                                  + "\r\narg3=" + copy.targetDrive + "\r\n"),
                  "");
        std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n" << copy.disks;
        {
            HostProgram host(KORVANE_CHOICE,
                             { "--machine", machinePath, "--packet", packetPath, "--log", logPath, "--logs", logs,
                               "--headless", "run" });
            host.waitUntil([&] { return !valueAfter(IntegrationResult::readText(logPath), copyLead).empty(); },
                           timeLimitSeconds);
        }
        std::string const log = IntegrationResult::readText(logPath);
        std::string const line = valueAfter(log, copyLead);
        std::printf("copybench: %s (in the host)\n", line.c_str());
        std::string answer = line + "\n" + log;
        if (!extras.serviceLog.empty())
            answer += "\n" + IntegrationResult::readText(logs + "/" + extras.serviceLog);
        return answer;
    }

    // The sector copy's counts, the target's bytes and table, the untouched source.
    void expectSectorCopy(std::string const& answer)
    {
        using FatCopyFixture::shellQuoted;
        std::string const blocks = std::to_string(FatCopyFixture::sourceBytes / 512);
        EXPECT_EQ(MachineBoot::answerCounts(answer, "sectorcopy"),
                  "sectorcopy blocks " + blocks + " read-errors 0 write-errors 0")
            << answer;
        EXPECT_EQ(MachineBoot::run("cmp -n " + std::to_string(FatCopyFixture::sourceBytes) + " " + shellQuoted(source())
                                   + " " + shellQuoted(target()) + " && echo same"),
                  "same\n");
        EXPECT_NE(FatCopyFixture::partitionTable(source()), "");
        EXPECT_EQ(FatCopyFixture::partitionTable(target()), FatCopyFixture::partitionTable(source()));
        expectSourceUnchanged();
    }

    void expectSourceUnchanged() { EXPECT_EQ(checksum(source()), m_sourceSum) << "the source changed"; }

private:
    TestKit::ScratchDir m_scratch;
    std::string m_sourceSum;
};

}
