#pragma once

// A drive copy on a booted machine, as the disk services' boot tests run it: a
// scratch directory holding FatCopyFixture's source image (a partition table and
// a FAT16 volume with files, on a disk of the test's size), a fresh zero target
// for each copy, a pc machine with the test's disks, and choice running
// copybench.exe with the copy and its drives until copybench writes its line.
// Copies with places of their own run at once, each with its own target, machine
// and logs. The checks of a sector copy are shared too: the counts, the target's
// bytes (cmp) and table (sfdisk), the source unchanged. The test target defines
// KORVANE_CHOICE.
#include "app/tests/integration/FatCopyFixture.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace BootCopyFixture {

constexpr int timeLimitSeconds = 600;
constexpr char const copyLead[] = "copybench: ";

// The disks' sizes: the source holds the fixture's table and volume at its start.
struct Sizes {
    uint64_t sourceBytes = FatCopyFixture::sourceBytes;
    uint64_t targetBytes = FatCopyFixture::targetBytes;
};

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
    // A folder of the scratch directory for this copy's target, machine and logs,
    // so that copies in places of their own run at once; empty for the scratch
    // directory itself.
    std::string place;
    // Asked with the service log's text while the machine runs: the run also waits
    // until it answers true. Empty for none.
    std::function<bool(std::string const& serviceLog)> waitAlso;
};

// What one run gives: copybench's line, the host's log and the service's log.
struct Answer {
    std::string line;
    std::string hostLog;
    std::string serviceLog;

    // The line, then the logs, as one text for a failure's message.
    std::string all() const { return line + "\n" + hostLog + (serviceLog.empty() ? "" : "\n" + serviceLog); }
};

class BootCopy : public ::testing::Test {
protected:
    // kind names the scratch directory.
    explicit BootCopy(std::string const& kind, Sizes sizes = {})
        : m_scratch("korvane-" + kind)
        , m_sizes(sizes)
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
        std::filesystem::resize_file(source(), m_sizes.sourceBytes);
        ASSERT_EQ(FatCopyFixture::makeSource(source(), m_scratch.path()), "");
        ASSERT_EQ(fillSource(source()), "");
        m_sourceSum = checksum(source());
    }

    // What a test writes into the source behind the fixture's volume; empty when
    // it worked, else what failed.
    virtual std::string fillSource(std::string const&) { return ""; }

    std::string source() const { return m_scratch.path("source.img"); }
    std::string target(std::string const& place = "") const { return at(place, "target.img"); }
    std::string work() const { return m_scratch.path(); }
    Sizes const& sizes() const { return m_sizes; }

    static std::string checksum(std::string const& path)
    {
        return MachineBoot::run("sha256sum < " + FatCopyFixture::shellQuoted(path));
    }

    // Boots the machine with copybench running the copy onto a fresh zero target
    // of the fixture's target size; copybench's line in the host log, then the
    // log and the service's log. Copies in places of their own may run at once.
    Answer run(Copy const& copy, CopyExtras const& extras = {})
    {
        using namespace MachineBoot;
        std::filesystem::create_directories(at(extras.place, ""));
        std::string const targetPath = target(extras.place);
        std::filesystem::remove(targetPath);
        std::ofstream(targetPath).close();
        std::filesystem::resize_file(targetPath, m_sizes.targetBytes);
        std::string const packetPath = at(extras.place, "copy.packet");
        std::string const logPath = at(extras.place, "choice.log");
        std::string const machinePath = at(extras.place, "machine.ini");
        std::string const logs = at(extras.place, "logs");
        std::string const serviceLog = logs + "/" + extras.serviceLog;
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
            host.waitUntil(
                [&] {
                    // Asked first, so that it sees every state of the service log.
                    bool const also = !extras.waitAlso || extras.waitAlso(IntegrationResult::readText(serviceLog));
                    return also && !valueAfter(IntegrationResult::readText(logPath), copyLead).empty();
                },
                timeLimitSeconds);
        }
        Answer answer;
        answer.hostLog = IntegrationResult::readText(logPath);
        answer.line = valueAfter(answer.hostLog, copyLead);
        std::printf("copybench%s%s: %s (in the host)\n", extras.place.empty() ? "" : " in ", extras.place.c_str(),
                    answer.line.c_str());
        if (!extras.serviceLog.empty())
            answer.serviceLog = IntegrationResult::readText(serviceLog);
        return answer;
    }

    // run()'s answer as one text: the line first.
    std::string copy(Copy const& copy, CopyExtras const& extras = {}) { return run(copy, extras).all(); }

    // The sector copy's counts, the target's bytes and table, the untouched source.
    void expectSectorCopy(std::string const& answer, std::string const& place = "")
    {
        using FatCopyFixture::shellQuoted;
        std::string const blocks = std::to_string(m_sizes.sourceBytes / 512);
        EXPECT_EQ(MachineBoot::answerCounts(answer, "sectorcopy"),
                  "sectorcopy blocks " + blocks + " read-errors 0 write-errors 0")
            << answer;
        EXPECT_EQ(MachineBoot::run("cmp -n " + std::to_string(m_sizes.sourceBytes) + " " + shellQuoted(source()) + " "
                                   + shellQuoted(target(place)) + " && echo same"),
                  "same\n");
        EXPECT_NE(FatCopyFixture::partitionTable(source()), "");
        EXPECT_EQ(FatCopyFixture::partitionTable(target(place)), FatCopyFixture::partitionTable(source()));
        expectSourceUnchanged();
    }

    void expectSourceUnchanged() { EXPECT_EQ(checksum(source()), m_sourceSum) << "the source changed"; }

private:
    std::string at(std::string const& place, std::string const& name) const
    {
        std::string const folder = place.empty() ? m_scratch.path() : m_scratch.path(place);
        return name.empty() ? folder : folder + "/" + name;
    }

    TestKit::ScratchDir m_scratch;
    Sizes m_sizes;
    std::string m_sourceSum;
};

}
