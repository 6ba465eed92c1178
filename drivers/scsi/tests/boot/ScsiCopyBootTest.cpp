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
// the source's bytes (cmp) and table (sfdisk); the one source, which every
// machine reads without writing, never changes. The U160 service names the
// sequencer mode it chose in its log.
#include "app/tests/integration/BootCopyFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace BootCopyFixture;

namespace {

// Machines booted at once: the rows are independent, each its own choice and
// QEMU. A silent chip's row boots alone: the start it times does some 70000
// register accesses besides its waits, which the other machines would slow.
constexpr size_t rowsAtOnce = 3;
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

// When a silent chip's service found the function and when its bring-up failed,
// as the service's log showed them while the machine ran.
struct StartWatch {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> found;
    std::optional<Clock::time_point> failed;

    // True once the bring-up has failed.
    bool see(std::string const& log)
    {
        if (!found && log.find(foundLine) != std::string::npos)
            found = Clock::now();
        if (!failed && log.find(failedLine) != std::string::npos)
            failed = Clock::now();
        return failed.has_value();
    }
    std::optional<double> seconds() const
    {
        if (!found || !failed)
            return std::nullopt;
        return std::chrono::duration<double>(*failed - *found).count();
    }
};

class ScsiCopyBoot : public BootCopy {
protected:
    ScsiCopyBoot()
        : BootCopy("scsi-copy", { copyBytes, copyTargetBytes })
    {
    }

    // Every block after the fixture's volume holds its own number in each word, so
    // a block lost, moved or written as zeros differs.
    std::string fillSource(std::string const& path) override
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(FatCopyFixture::sourceBytes);
        std::vector<uint32_t> block(blockBytes / sizeof(uint32_t));
        for (uint64_t n = FatCopyFixture::sourceBytes / blockBytes; n < copyBytes / blockBytes; ++n) {
            std::fill(block.begin(), block.end(), uint32_t(n) ^ 0x4B6F7276u);
            file.write(reinterpret_cast<char const*>(block.data()), blockBytes);
        }
        file.flush();
        return file ? "" : "the numbered blocks could not be written";
    }

    // The row's machine: the source read-only on the chip or on the IDE bus, the
    // row's own target on the IDE bus.
    Copy rowCopy(Row const& row) const
    {
        std::string disks = "[ide]\nprimary.master = " + target(row.name) + "\n";
        if (!row.scsiSource)
            disks += "primary.slave = " + source() + "\nprimary.slave.readonly = yes\n";
        disks += std::string("\n") + row.section;
        if (row.scsiSource)
            disks += "target0 = " + source() + "\ntarget0.readonly = yes\n";
        return { "sectorcopy", row.scsiSource ? "SCSI000" : "IDE001", "IDE000", disks };
    }

    CopyExtras rowExtras(Row const& row, StartWatch& watch) const
    {
        CopyExtras extras;
        extras.serviceLog = row.serviceLog;
        extras.place = row.name;
        if (row.chainAt78xx) {
            extras.standIn = chip78xxService;
            extras.standInFor = chainStart;
        }
        // A silent chip's row waits for its failed start too: the IDE copy need
        // not wait for it.
        if (row.silent)
            extras.waitAlso = [&watch](std::string const& log) { return watch.see(log); };
        return extras;
    }
};

}

TEST_F(ScsiCopyBoot, EachChipAndModeCopiesOntoTheIdeDiskAndASilentChipFailsItsStartInSeconds)
{
    size_t const count = sizeof rows / sizeof rows[0];
    std::vector<Answer> answers(count);
    std::vector<StartWatch> watches(count);
    auto const copy = [&](size_t i) { answers[i] = run(rowCopy(rows[i]), rowExtras(rows[i], watches[i])); };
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
    for (size_t i = 0; i < count; ++i) {
        Row const& row = rows[i];
        Answer const& answer = answers[i];
        SCOPED_TRACE(row.name);
        std::string const logs = answer.line + "\n" + answer.hostLog + "\n" + row.serviceLog + ":\n"
            + answer.serviceLog;
        expectSectorCopy(answer.all(), row.name);
        if (row.modeLine) {
            EXPECT_NE(answer.serviceLog.find(row.modeLine), std::string::npos) << row.modeLine << logs;
        }
        if (row.silent) {
            EXPECT_EQ(answer.serviceLog.find(servedLine), std::string::npos) << logs;
            std::optional<double> const seconds = watches[i].seconds();
            ASSERT_TRUE(seconds.has_value()) << "the start never failed\n" << logs;
            std::printf("%s: the silent chip's start failed after %.1f s\n", row.name, *seconds);
            EXPECT_LT(*seconds, silentStartSeconds) << logs;
        } else {
            EXPECT_NE(answer.serviceLog.find(servedLine), std::string::npos) << logs;
        }
    }
}
