// Drive copies through the system's own drivers on booted machines, one
// machine a row: copybench.exe starts the disk services with the application's
// drive scan and runs the sector copy from a read-only 64 MiB disk holding a
// partition table and a FAT16 volume with files, every block after the volume
// numbered, onto a larger, empty IDE disk: far more commands than any queue
// of a chip layer has entries. The rows:
// the U160 model's boards in each mode it offers (the U160 service, which the
// chain reaches from scsisrv.u320.srv); the 78xx model's board served by the
// U160 service (it serves the whole family and is asked first) and by the 78xx
// service (the chain started at scsisrv.78xx.srv, a test-only start); and a
// U160 board whose chip plays no program beside an IDE source: its start fails
// within seconds and the IDE disks copy all the same. Each target then holds
// the source's bytes (cmp) and table (sfdisk); a source never changes. The
// U160 service names the sequencer mode it chose in its log.
#include "app/tests/integration/FatCopyFixture.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace FatCopyFixture;
using namespace MachineBoot;

namespace {

constexpr int timeLimitSeconds = 600;
// Machines booted at once: the rows are independent, each its own choice and
// QEMU. A silent chip's row boots alone: the start it times does some 70000
// register accesses besides its waits, which the other machines would slow.
constexpr size_t rowsAtOnce = 3;
constexpr char const copyLead[] = "copybench: ";
constexpr char const chainStart[] = "scsisrv.u320.srv";
constexpr char const chip78xxService[] = "scsisrv.78xx.srv";
constexpr char const u160Log[] = "scsisrv.u160.0.log";
constexpr char const chip78xxLog[] = "scsisrv.78xx.0.log";
// The module's lines: a function of a supported id found, the adapter up, its
// bring-up failed.
constexpr char const foundLine[] = "I actually found a controller installed!";
constexpr char const servedLine[] = "SCSI Adapter found: ";
constexpr char const failedLine[] = "SCSI Adapter erroneous found, not using...";
// Seconds of real time a silent chip's start may take until it has failed.
constexpr double silentStartSeconds = 10;
// The copied disk: the fixture's table and volume, then numbered blocks.
constexpr uint64_t copyBytes = 64 << 20;
constexpr uint64_t copyTargetBytes = copyBytes + (8 << 20);
constexpr uint32_t blockBytes = 512;

struct Row {
    char const* name;
    char const* section; // the SCSI section with its keys, without disks
    bool scsiSource; // the source is the chip's target 0; else the IDE primary slave
    char const* serviceLog; // the log of the service that meets the chip
    bool chainAt78xx; // the drive scan's SCSI chain starts at scsisrv.78xx.srv
    bool silent; // the chip plays no program: its start fails
    char const* modeLine; // the U160 service's line naming its mode, or null
};

Row const rows[] = {
    { "u160-mode0", "[scsi-u160 5]\nvariant = 0\nslots = yes\n", true, u160Log, false, false,
      "u160: sequencer mode 0" },
    { "u160-mode3", "[scsi-u160 5]\nvariant = 0\nslots = no\n", true, u160Log, false, false, "u160: sequencer mode 3" },
    { "u160-mode4", "[scsi-u160 5]\nvariant = 1\nslots = yes\n", true, u160Log, false, false,
      "u160: sequencer mode 4" },
    { "u160-mode7", "[scsi-u160 5]\nvariant = 2\nslots = no\n", true, u160Log, false, false, "u160: sequencer mode 7" },
    { "u160-on-78xx-board", "[scsi-78xx 5]\n", true, u160Log, false, false, "u160: sequencer mode 0" },
    { "78xx", "[scsi-78xx 5]\n", true, chip78xxLog, true, false, nullptr },
    { "silent-u160", "[scsi-u160 5]\nvariant = 1\nsilent = yes\n", false, u160Log, false, true,
      "u160: sequencer mode 4" },
};

struct Outcome {
    std::string setupError;
    std::string sourceSumBefore;
    std::string sourceSumAfter;
    std::string copyLine;
    std::string hostLog;
    std::string serviceLog;
    std::string same; // cmp's verdict
    std::string sourceTable;
    std::string targetTable;
    // Real seconds from the service's find of the function to its failed bring-up.
    std::optional<double> startSeconds;
};

std::string checksum(std::string const& path)
{
    return run("sha256sum < " + shellQuoted(path));
}

// Every block after the fixture's volume holds its own number in each word, so
// a block lost, moved or written as zeros differs.
std::string numberTail(std::string const& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(sourceBytes);
    std::vector<uint32_t> block(blockBytes / sizeof(uint32_t));
    for (uint64_t n = sourceBytes / blockBytes; n < copyBytes / blockBytes; ++n) {
        std::fill(block.begin(), block.end(), uint32_t(n) ^ 0x4B6F7276u);
        file.write(reinterpret_cast<char const*>(block.data()), blockBytes);
    }
    file.flush();
    return file ? "" : "the numbered blocks could not be written";
}

// Boots the row's machine with copybench running the copy onto a fresh zero
// target, and takes what the checks look at.
Outcome copyRow(Row const& row, std::string const& base)
{
    Outcome out;
    std::filesystem::create_directories(base);
    std::string const source = base + "/source.img";
    std::string const target = base + "/target.img";
    std::string const logs = base + "/logs";
    std::string const logPath = base + "/choice.log";
    std::string const machinePath = base + "/machine.ini";
    std::string const packetPath = base + "/copy.packet";
    std::ofstream(source).close();
    std::filesystem::resize_file(source, copyBytes);
    out.setupError = makeSource(source, base);
    if (out.setupError.empty())
        out.setupError = numberTail(source);
    if (!out.setupError.empty())
        return out;
    out.sourceSumBefore = checksum(source);
    std::ofstream(target).close();
    std::filesystem::resize_file(target, copyTargetBytes);

    std::string machine = "machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = " + target + "\n";
    if (!row.scsiSource)
        machine += "primary.slave = " + source + "\nprimary.slave.readonly = yes\n";
    machine += std::string("\n") + row.section;
    if (row.scsiSource)
        machine += "target0 = " + source + "\ntarget0.readonly = yes\n";
    std::ofstream(machinePath) << machine;

    std::string const autostart = std::string("[copybench.exe]\r\narg1=sectorcopy\r\narg2=")
        + (row.scsiSource ? "SCSI000" : "IDE001") + "\r\narg3=IDE000\r\n";
    std::vector<PacketWriter::AddonFile> more;
    if (row.chainAt78xx)
        more.push_back({ chainStart, readImage(imagePath(chip78xxService)) });
    out.setupError = writePacket(packetPath, systemImages(row.chainAt78xx ? chainStart : ""), more, autostart);
    if (!out.setupError.empty())
        return out;

    std::string const serviceLog = logs + "/" + row.serviceLog;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> found;
    std::optional<Clock::time_point> failed;
    {
        HostProgram host(KORVANE_CHOICE,
                         { "--machine", machinePath, "--packet", packetPath, "--log", logPath, "--logs", logs,
                           "--headless", "run" });
        host.waitUntil(
            [&] {
                if (row.silent && !failed) {
                    std::string const text = IntegrationResult::readText(serviceLog);
                    if (!found && text.find(foundLine) != std::string::npos)
                        found = Clock::now();
                    if (text.find(failedLine) != std::string::npos)
                        failed = Clock::now();
                }
                // A silent chip's row waits for its failed start too: the IDE
                // copy need not wait for it.
                return !valueAfter(IntegrationResult::readText(logPath), copyLead).empty() && (!row.silent || failed);
            },
            timeLimitSeconds);
    }
    if (found && failed)
        out.startSeconds = std::chrono::duration<double>(*failed - *found).count();
    out.hostLog = IntegrationResult::readText(logPath);
    out.copyLine = valueAfter(out.hostLog, copyLead);
    out.serviceLog = IntegrationResult::readText(serviceLog);
    out.same = run("cmp -n " + std::to_string(copyBytes) + " " + shellQuoted(source) + " " + shellQuoted(target)
                   + " && echo same");
    out.sourceTable = partitionTable(source);
    out.targetTable = partitionTable(target);
    out.sourceSumAfter = checksum(source);
    return out;
}

// The copy's line: its name, then its counts and time.
std::string counts(std::string const& line)
{
    return copyCounts(line, "sectorcopy");
}

class ScsiCopyBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingCopyTool();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_base = "/tmp/scsi-copy-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (!m_base.empty() && !::testing::Test::HasFailure())
            std::filesystem::remove_all(m_base);
    }

    std::string m_base;
};

}

TEST_F(ScsiCopyBoot, EachChipAndModeCopiesOntoTheIdeDiskAndASilentChipFailsItsStartInSeconds)
{
    size_t const count = sizeof rows / sizeof rows[0];
    std::vector<Outcome> outcomes(count);
    auto const copy = [&](size_t i) { outcomes[i] = copyRow(rows[i], m_base + "/" + rows[i].name); };
    std::vector<size_t> together;
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].silent)
            copy(i);
        else
            together.push_back(i);
    }
    for (size_t first = 0; first < together.size(); first += rowsAtOnce) {
        std::vector<std::thread> batch;
        for (size_t k = first; k < together.size() && k < first + rowsAtOnce; ++k)
            batch.emplace_back(copy, together[k]);
        for (std::thread& t : batch)
            t.join();
    }
    std::string const blocks = std::to_string(copyBytes / blockBytes);
    for (size_t i = 0; i < count; ++i) {
        Row const& row = rows[i];
        Outcome const& out = outcomes[i];
        SCOPED_TRACE(row.name);
        std::printf("%s: copybench: %s\n", row.name, out.copyLine.c_str());
        ASSERT_EQ(out.setupError, "");
        std::string const logs = out.copyLine + "\n" + out.hostLog + "\n" + row.serviceLog + ":\n" + out.serviceLog;
        EXPECT_EQ(counts(out.copyLine), "sectorcopy blocks " + blocks + " read-errors 0 write-errors 0") << logs;
        EXPECT_EQ(out.same, "same\n");
        EXPECT_NE(out.sourceTable, "");
        EXPECT_EQ(out.targetTable, out.sourceTable);
        EXPECT_EQ(out.sourceSumAfter, out.sourceSumBefore) << "the source changed";
        if (row.modeLine) {
            EXPECT_NE(out.serviceLog.find(row.modeLine), std::string::npos) << row.modeLine << logs;
        }
        if (row.silent) {
            EXPECT_EQ(out.serviceLog.find(servedLine), std::string::npos) << logs;
            ASSERT_TRUE(out.startSeconds.has_value()) << "the start never failed\n" << logs;
            std::printf("%s: the silent chip's start failed after %.1f s\n", row.name, *out.startSeconds);
            EXPECT_LT(*out.startSeconds, silentStartSeconds) << logs;
        } else {
            EXPECT_NE(out.serviceLog.find(servedLine), std::string::npos) << logs;
        }
    }
}
