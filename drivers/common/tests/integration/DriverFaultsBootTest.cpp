// The disk drivers meeting faults on booted simulated machines, as the
// application's copies meet them.
//
// Bad sectors: one pc machine holds a source disk with bad sectors (the machine
// file's rescue map, carried out by QEMU's blkdebug) behind every driver: IDE,
// AHCI, the SCSI module on QEMU's virtio SCSI and on the U320 model, and SBP-2 on
// the OHCI model, each with an empty target. faultcopy.exe copies each source
// with the rescue option: every readable block reaches the target (cmp), the bad
// ones are zeros there, each bad run is reported once as the copy's own line and
// counted, and every copy ends.
//
// The SCSI services' logs name each failed command once, with its first block,
// its count and its status.
//
// Vanished hardware: copies from a disk of every family (IDE, AHCI, SCSI on
// virtio and on the U320 model, SBP-2; then the U160 model's board and the 78xx
// model's on the U160 service; then the 78xx board on the 78xx service) run at
// once on a machine when the host kills its QEMU; each ends within seconds, its
// stop line names the first block its target lacks (every block below it is the
// source's, cmp), and the drivers' logs name the adapter gone.
//
// Hardware gone during the scan: one machine a family (IDE, AHCI, the U160
// model) whose QEMU the host kills once that family's service has begun; the
// scan ends soon after, and faultcopy.exe says the hardware is gone.
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ShellCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace MachineBoot;

namespace {

constexpr uint64_t sectorBytes = 512;
constexpr int rescueLimitSeconds = 900;
constexpr int vanishLimitSeconds = 900;
// How long the copies may take to end once the hardware is gone.
constexpr int vanishEndSeconds = 10;
// How long a scan's machine may take to begin its service, and to end after the kill.
constexpr int scanStepSeconds = 180;
constexpr char const lead[] = "faultcopy: ";
constexpr char const productU320[] = "scsisrv.u320.srv";
constexpr char const testU320[] = "scsisrv.u320test.srv";
constexpr char const chip78xxService[] = "scsisrv.78xx.srv";
constexpr char const virtioInstance[] = "4";

struct BadRun {
    uint32_t first;
    uint32_t count;
};

// The sources' bad sectors: one alone, a run across a unit's end, a short run.
std::vector<BadRun> const badRuns = { { 100, 1 }, { 2040, 16 }, { 6000, 3 } };
constexpr uint64_t sourceSectors = 8192;

using TestKit::shellQuote;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// A file of the size, its bytes from the seed (zeros for seed 0).
void makeImage(std::string const& path, uint64_t bytes, uint32_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (seed == 0) {
        out.close();
        std::filesystem::resize_file(path, bytes);
        return;
    }
    std::string data(bytes, '\0');
    for (char& c : data) {
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 16);
    }
    out.write(data.data(), long(data.size()));
}

std::string readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rescue map of badRuns over the source, as ddrescue writes one.
std::string rescueMap()
{
    std::string text = "# Rescue map\n0x00000000     +               1\n";
    uint64_t at = 0;
    auto area = [&](uint64_t from, uint64_t to, char status) {
        if (to > from)
            text += "0x" + hex(uint32_t(from * sectorBytes)) + "  0x" + hex(uint32_t((to - from) * sectorBytes)) + "  "
                + status + "\n";
    };
    for (BadRun const& run : badRuns) {
        area(at, run.first, '+');
        area(run.first, run.first + run.count, '-');
        at = run.first + run.count;
    }
    area(at, sourceSectors, '+');
    return text;
}

// The lines between "faultcopy: begin SRC DST" and its end line, and the end line.
struct CopyLines {
    std::vector<std::string> lines;
    std::string end;
};

CopyLines copyLines(std::string const& log, std::string const& pair)
{
    CopyLines copy;
    size_t const begin = log.find(std::string(lead) + "begin " + pair);
    if (begin == std::string::npos)
        return copy;
    size_t const end = log.find(std::string(lead) + "end " + pair, begin);
    std::string const between = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t at = 0;
    while (at < between.size()) {
        size_t const stop = between.find('\n', at);
        std::string line = between.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        copy.lines.push_back(line);
        if (stop == std::string::npos)
            break;
        at = stop + 1;
    }
    if (end != std::string::npos)
        copy.end = valueAfter(log.substr(end), std::string(lead) + "end " + pair);
    return copy;
}

size_t occurrences(std::string const& text, std::string const& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A failed command as a SCSI service's log names it (numbers in hexadecimal).
struct FailedCommand {
    uint32_t block;
    uint32_t count;
    uint32_t status;
};

std::vector<FailedCommand> failedCommands(std::string const& log, std::string const& lead)
{
    std::vector<FailedCommand> found;
    for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
        FailedCommand command {};
        if (std::sscanf(log.c_str() + at + lead.size(), "block %x count %x status %x", &command.block, &command.count,
                        &command.status)
            != 3)
            command = {};
        found.push_back(command);
    }
    return found;
}

bool holdsBadSector(uint32_t block, uint32_t count)
{
    for (BadRun const& run : badRuns)
        if (block < run.first + run.count && run.first < block + count)
            return true;
    return false;
}

// A source and its target on one driver.
struct Row {
    char const* driver;
    std::string source; // drive names in the system
    std::string target;
    std::string sourceImage;
    std::string targetImage;
};

class DriverFaultsBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" }, { "cmp", "diffutils" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }

    // Writes the packet that runs faultcopy.exe with the arguments (the boot tests'
    // U320 service, with the supported ids live, stands in for the product's).
    std::string packet(BootScratch& scratch, std::vector<std::string> const& arguments)
    {
        std::string autostart = "[faultcopy.exe]\r\n";
        for (size_t i = 0; i < arguments.size(); ++i)
            autostart += "arg" + std::to_string(i + 1) + "=" + arguments[i] + "\r\n";
        std::string const path = scratch.keep(scratch.base() + ".packet");
        EXPECT_EQ(writePacket(path, systemImages(productU320), { { productU320, readImage(imagePath(testU320)) } },
                              autostart),
                  "");
        return path;
    }
};

}

TEST_F(DriverFaultsBoot, BadSectorsAreCopiedAroundThroughEveryDriver)
{
    BootScratch scratch("driver-faults", "rescue");
    std::string const base = scratch.base();
    std::string const map = scratch.keep(base + "-bad.map");
    std::ofstream(map) << rescueMap();
    std::vector<Row> rows = {
        { "IDE", "IDE000", "IDE001", {}, {} },
        { "AHCI", "AHCI000", "AHCI010", {}, {} },
        { "SCSI on virtio",
          "SCSI" + std::string(virtioInstance) + "00",
          "SCSI" + std::string(virtioInstance) + "10",
          {},
          {} },
        { "SCSI on U320", "SCSI000", "SCSI010", {}, {} },
        { "SBP-2", "FW0BD0", "IDE010", {}, {} },
    };
    uint32_t seed = 0x5EED;
    for (Row& row : rows) {
        row.sourceImage = scratch.keep(base + "-" + row.source + ".img");
        row.targetImage = scratch.keep(base + "-" + row.target + ".img");
        makeImage(row.sourceImage, sourceSectors * sectorBytes, seed++);
        makeImage(row.targetImage, sourceSectors * sectorBytes, 0);
    }
    auto disk = [&](char const* key, Row const& row, bool source) {
        std::string text = std::string(key) + " = " + (source ? row.sourceImage : row.targetImage) + "\n";
        if (source)
            text += std::string(key) + ".readonly = yes\n" + key + ".badsectors = " + map + "\n";
        return text;
    };
    std::string const machine = scratch.keep(base + "-machine.ini");
    std::ofstream(machine) << "machine = pc\nmemory = 128M\n\n[ide]\n"
                           << disk("primary.master", rows[0], true) << disk("primary.slave", rows[0], false)
                           << disk("secondary.master", rows[4], false) << "\n[ahci 4]\n"
                           << disk("port0", rows[1], true) << disk("port1", rows[1], false) << "\n[virtio-scsi 5]\n"
                           << disk("target0", rows[2], true) << disk("target1", rows[2], false) << "\n[scsi-u320 6]\n"
                           << disk("target0", rows[3], true) << disk("target1", rows[3], false) << "\n[ohci1394 7]\n"
                           << disk("sbp2", rows[4], true);
    std::vector<std::string> arguments = { "rescue", virtioInstance };
    for (Row const& row : rows) {
        arguments.push_back(row.source);
        arguments.push_back(row.target);
    }
    BootRun const boot = bootMachine(KORVANE_CHOICE, machine, packet(scratch, arguments), scratch, rescueLimitSeconds);
    ASSERT_TRUE(boot.closed) << boot.log;
    EXPECT_EQ(boot.failed, 0u) << boot.log;

    uint32_t badCount = 0;
    std::vector<std::string> expectedLines;
    for (BadRun const& run : badRuns) {
        badCount += run.count;
        expectedLines.push_back("Unreadable blocks " + hex(run.first) + " to " + hex(run.first + run.count - 1)
                                + " written as zeros");
    }
    for (Row const& row : rows) {
        SCOPED_TRACE(row.driver);
        CopyLines const copy = copyLines(boot.log, row.source + " " + row.target);
        EXPECT_EQ(copy.end,
                  "blocks=" + std::to_string(sourceSectors) + " read-errors=" + std::to_string(badCount)
                      + " write-errors=0 zeroed=" + std::to_string(badCount) + " code=0 written=" + hex(sourceSectors))
            << boot.log;
        std::vector<std::string> reported;
        for (std::string const& line : copy.lines)
            if (line.rfind("Unreadable blocks ", 0) == 0)
                reported.push_back(line);
        EXPECT_EQ(reported, expectedLines) << boot.log;
        // Every readable block is the source's (cmp), every bad one zeros.
        std::string const source = readBytes(row.sourceImage);
        std::string const target = readBytes(row.targetImage);
        ASSERT_EQ(target.size(), source.size());
        uint64_t at = 0;
        for (size_t i = 0; i <= badRuns.size(); ++i) {
            uint64_t const end = i < badRuns.size() ? badRuns[i].first : sourceSectors;
            std::string const skip = std::to_string(at * sectorBytes);
            EXPECT_EQ(run("cmp -n " + std::to_string((end - at) * sectorBytes) + " -i " + skip + ":" + skip + " "
                          + shellQuote(row.sourceImage) + " " + shellQuote(row.targetImage) + " && echo same"),
                      "same\n")
                << "sectors " << at << " to " << end;
            if (i == badRuns.size())
                break;
            std::string const bad = target.substr(badRuns[i].first * sectorBytes, badRuns[i].count * sectorBytes);
            EXPECT_EQ(bad, std::string(bad.size(), '\0')) << "bad run at " << badRuns[i].first;
            at = badRuns[i].first + badRuns[i].count;
        }
    }

    // Each failed read is named with blocks that hold a bad sector and a failed
    // status; every bad sector is named; no write failed.
    struct Service {
        char const* driver;
        std::string log;
    };
    for (Service const& service :
         { Service { "SCSI on virtio", "scsisrv.virtio." + std::string(virtioInstance) + ".log" },
           Service { "SCSI on U320", "scsisrv.u320test.0.log" } }) {
        SCOPED_TRACE(service.driver);
        std::string const text = IntegrationResult::readText(scratch.logs() + "/" + service.log);
        std::vector<FailedCommand> const failed = failedCommands(text, "READ(10) failed: ");
        EXPECT_FALSE(failed.empty()) << text;
        for (FailedCommand const& command : failed) {
            std::string const named = "block " + hex(command.block) + " count " + hex(command.count) + " status "
                + hex(command.status);
            EXPECT_GT(command.count, 0u) << named;
            EXPECT_TRUE(holdsBadSector(command.block, command.count)) << named;
            EXPECT_TRUE(command.status != 1 && command.status != 0x24) << named;
        }
        for (BadRun const& run : badRuns) {
            for (uint32_t sector = run.first; sector < run.first + run.count; ++sector) {
                bool named = false;
                for (FailedCommand const& command : failed)
                    named = named || (sector >= command.block && sector - command.block < command.count);
                EXPECT_TRUE(named) << "bad sector " << sector;
            }
        }
        EXPECT_EQ(text.find("WRITE(10) failed"), std::string::npos) << text;
    }
}

TEST_F(DriverFaultsBoot, CopiesEndWithinSecondsOnceTheHardwareIsGone)
{
    uint64_t const bytes = 64ull << 20;
    // A copy and the machine file's lines of its source and target.
    struct VanishRow {
        Row row;
        std::string section; // where the source sits
        std::string sourceKey;
        std::string targetSection; // where the target sits
        std::string targetKey;
    };
    // Where the drive scan's SCSI chain starts: at the test's U320 service (which
    // ends it), at the product's (which passes it on to the U160 service), or at
    // the 78xx service.
    enum class Chain { testU320, product, at78xx };
    struct Machine {
        char const* name;
        Chain chain;
        char const* scsiLog; // the log of the SCSI service that serves the boards, or null
        std::vector<VanishRow> rows; // every copy at once
    };
    std::string const virtio = virtioInstance;
    std::vector<Machine> const machines = {
        { "families",
          Chain::testU320,
          nullptr,
          {
              { { "IDE", "IDE000", "IDE001", {}, {} }, "ide", "primary.master", "ide", "primary.slave" },
              { { "AHCI", "AHCI000", "AHCI010", {}, {} }, "ahci 4", "port0", "ahci 4", "port1" },
              { { "SCSI on virtio", "SCSI" + virtio + "00", "SCSI" + virtio + "10", {}, {} },
                "virtio-scsi 5",
                "target0",
                "virtio-scsi 5",
                "target1" },
              { { "SCSI on U320", "SCSI000", "SCSI010", {}, {} }, "scsi-u320 6", "target0", "scsi-u320 6", "target1" },
              { { "SBP-2", "FW0BD0", "IDE010", {}, {} }, "ohci1394 7", "sbp2", "ide", "secondary.master" },
          } },
        { "u160",
          Chain::product,
          "scsisrv.u160.0.log",
          {
              { { "U160", "SCSI000", "SCSI010", {}, {} }, "scsi-u160 5", "target0", "scsi-u160 5", "target1" },
              { { "78xx board on the U160 service", "SCSI100", "SCSI110", {}, {} },
                "scsi-78xx 6",
                "target0",
                "scsi-78xx 6",
                "target1" },
          } },
        { "78xx",
          Chain::at78xx,
          "scsisrv.78xx.0.log",
          { { { "78xx", "SCSI000", "SCSI010", {}, {} }, "scsi-78xx 5", "target0", "scsi-78xx 5", "target1" } } },
    };
    for (Machine const& machineRows : machines) {
        SCOPED_TRACE(machineRows.name);
        BootScratch scratch("driver-faults", std::string("vanish-") + machineRows.name);
        std::string const base = scratch.base();
        std::vector<VanishRow> rows = machineRows.rows;
        std::map<std::string, std::string> sections; // section -> its lines, in the file's order below
        std::vector<std::string> arguments = { "vanish", machineRows.chain == Chain::testU320 ? virtio : "-" };
        uint32_t seed = 0x60D;
        for (VanishRow& entry : rows) {
            Row& row = entry.row;
            row.sourceImage = scratch.keep(base + "-" + row.source + ".img");
            row.targetImage = scratch.keep(base + "-" + row.target + ".img");
            makeImage(row.sourceImage, bytes, seed++);
            makeImage(row.targetImage, bytes, 0);
            sections[entry.section] += entry.sourceKey + " = " + row.sourceImage + "\n" + entry.sourceKey
                + ".readonly = yes\n";
            sections[entry.targetSection] += entry.targetKey + " = " + row.targetImage + "\n";
            arguments.push_back(row.source);
            arguments.push_back(row.target);
        }
        std::string const machine = scratch.keep(base + "-machine.ini");
        {
            std::ofstream file(machine);
            file << "machine = pc\nmemory = 128M\n";
            for (auto const& [section, lines] : sections)
                file << "\n[" << section << "]\n" << lines;
        }
        std::string const packetPath = machineRows.chain == Chain::testU320 ? packet(scratch, arguments)
                                                                            : scratch.keep(base + ".packet");
        if (machineRows.chain != Chain::testU320) {
            std::string autostart = "[faultcopy.exe]\r\n";
            for (size_t i = 0; i < arguments.size(); ++i)
                autostart += "arg" + std::to_string(i + 1) + "=" + arguments[i] + "\r\n";
            bool const at78xx = machineRows.chain == Chain::at78xx;
            std::vector<PacketWriter::AddonFile> more;
            if (at78xx)
                more.push_back({ productU320, readImage(imagePath(chip78xxService)) });
            ASSERT_EQ(writePacket(packetPath, systemImages(at78xx ? productU320 : ""), more, autostart), "");
        }
        std::string const log = scratch.keep(base + ".log");
        auto text = [&] { return IntegrationResult::readText(log); };
        // Each copy's end, in seconds after the kill (-1: it did not end).
        std::map<std::string, double> endSeconds;
        {
            HostProgram host(KORVANE_CHOICE,
                             { "--machine", machine, "--packet", packetPath, "--log", log, "--logs", scratch.logs(),
                               "--headless", "run" });
            // Every copy under way.
            host.waitUntil([&] { return text().find(std::string(lead) + "copying") != std::string::npos; },
                           vanishLimitSeconds);
            std::string const pid = valueAfter(text(), "machine: QEMU pid ");
            int const qemu = std::atoi(pid.c_str());
            ASSERT_GT(qemu, 0) << text();
            ASSERT_NE(text().find(std::string(lead) + "copying"), std::string::npos) << text();
            ASSERT_EQ(text().find(std::string(lead) + "end "), std::string::npos) << "a copy ended early\n" << text();
            kill(qemu, SIGKILL);
            auto const killed = std::chrono::steady_clock::now();
            host.waitUntil(
                [&] {
                    std::string const now = text();
                    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed)
                                               .count();
                    for (VanishRow const& entry : rows) {
                        if (!endSeconds.count(entry.row.source)
                            && now.find(std::string(lead) + "end " + entry.row.source) != std::string::npos)
                            endSeconds[entry.row.source] = seconds;
                    }
                    return endSeconds.size() == rows.size();
                },
                vanishLimitSeconds);
        }
        std::string const finalLog = text();
        EXPECT_NE(finalLog.find("the machine's hardware is gone"), std::string::npos) << finalLog;
        // Each copy stopped on a drive that is gone, said so in a whole line, and soon.
        EXPECT_EQ(occurrences(finalLog, "Sector copy stopped at block "), rows.size()) << finalLog;
        std::regex const stopLine("Sector copy stopped at block ([0-9A-F]+): the (source|target) drive is gone \\(it "
                                  "no longer answers\\)\r?\n");
        std::multiset<uint32_t> stoppedAt;
        for (auto line = std::sregex_iterator(finalLog.begin(), finalLog.end(), stopLine);
             line != std::sregex_iterator(); ++line)
            stoppedAt.insert(uint32_t(std::stoul((*line)[1].str(), nullptr, 16)));
        EXPECT_EQ(stoppedAt.size(), rows.size()) << finalLog;
        // The lines name what each copy's end line gives as the first block its
        // target lacks; every block below it reached the target.
        std::multiset<uint32_t> lacking;
        for (VanishRow const& entry : rows) {
            Row const& row = entry.row;
            SCOPED_TRACE(row.driver);
            CopyLines const copy = copyLines(finalLog, row.source + " " + row.target);
            double const seconds = endSeconds.count(row.source) ? endSeconds[row.source] : -1;
            std::printf("%s: ended %.1f s after QEMU was killed: %s\n", row.driver, seconds, copy.end.c_str());
            EXPECT_NE(copy.end.find(" code=80002002"), std::string::npos) << finalLog;
            EXPECT_GE(seconds, 0.0);
            EXPECT_LE(seconds, double(vanishEndSeconds));
            std::string const writtenKey = " written=";
            size_t const written = copy.end.find(writtenKey);
            ASSERT_NE(written, std::string::npos) << copy.end;
            uint32_t const end = uint32_t(std::stoul(copy.end.substr(written + writtenKey.size()), nullptr, 16));
            lacking.insert(end);
            EXPECT_LT(uint64_t(end) * sectorBytes, bytes) << copy.end;
            EXPECT_EQ(run("cmp -n " + std::to_string(uint64_t(end) * sectorBytes) + " " + shellQuote(row.sourceImage)
                          + " " + shellQuote(row.targetImage) + " && echo same"),
                      "same\n")
                << "below block " << end;
        }
        EXPECT_EQ(stoppedAt, lacking) << finalLog;
        if (machineRows.scsiLog) {
            EXPECT_NE(IntegrationResult::readText(scratch.logs() + "/" + machineRows.scsiLog), "");
        }
        if (machineRows.chain == Chain::testU320) {
            std::string const gone = "gone: its PCI function no longer answers";
            EXPECT_NE(IntegrationResult::readText(scratch.logs() + "/ide.0.log").find("IDE controller " + gone),
                      std::string::npos);
            EXPECT_NE(IntegrationResult::readText(scratch.logs() + "/ahci.0.log").find("AHCI adapter " + gone),
                      std::string::npos);
        }
    }
}

TEST_F(DriverFaultsBoot, TheScanEndsSoonWhenTheHardwareGoesDuringIt)
{
    uint64_t const bytes = 8ull << 20;
    struct ScanRow {
        char const* family;
        char const* section; // the family's section with its keys, before the disks
        char const* sourceKey;
        char const* targetKey;
        char const* source; // drive names in the system
        char const* target;
        char const* serviceLog; // once it holds a line the service has begun
        bool productChain; // the SCSI chain of the product's services (the test's U320 service ends it)
    };
    std::vector<ScanRow> const rows = {
        { "IDE", "[ide]\n", "primary.master", "primary.slave", "IDE000", "IDE001", "ide.0.log", false },
        { "AHCI", "[ahci 4]\n", "port0", "port1", "AHCI000", "AHCI010", "ahci.0.log", false },
        { "U160", "[scsi-u160 5]\nvariant = 0\nslots = yes\n", "target0", "target1", "SCSI000", "SCSI010",
          "scsisrv.u160.0.log", true },
    };
    struct Outcome {
        std::string log;
        double seconds = -1; // from the kill to the closing line
        bool killed = false;
    };
    std::vector<Outcome> outcomes(rows.size());
    auto scan = [&](size_t i) {
        ScanRow const& row = rows[i];
        Outcome& out = outcomes[i];
        BootScratch scratch("driver-faults", std::string("scan-") + row.family);
        std::string const name = scratch.base();
        std::string const source = scratch.keep(name + "-source.img");
        std::string const target = scratch.keep(name + "-target.img");
        makeImage(source, bytes, 0);
        makeImage(target, bytes, 0);
        std::string const machine = scratch.keep(name + "-machine.ini");
        std::ofstream(machine) << "machine = pc\nmemory = 128M\n\n"
                               << row.section << row.sourceKey << " = " << source << "\n"
                               << row.sourceKey << ".readonly = yes\n"
                               << row.targetKey << " = " << target << "\n";
        std::string const logs = scratch.logs();
        std::string const packetPath = scratch.keep(name + ".packet");
        std::string const autostart = std::string("[faultcopy.exe]\r\narg1=vanish\r\narg2=-\r\narg3=") + row.source
            + "\r\narg4=" + row.target + "\r\n";
        std::vector<PacketWriter::AddonFile> more;
        if (!row.productChain)
            more.push_back({ productU320, readImage(imagePath(testU320)) });
        EXPECT_EQ(writePacket(packetPath, systemImages(row.productChain ? "" : productU320), more, autostart), "");
        std::string const log = scratch.keep(name + ".log");
        unsigned passed = 0;
        unsigned failed = 0;
        HostProgram host(
            KORVANE_CHOICE,
            { "--machine", machine, "--packet", packetPath, "--log", log, "--logs", logs, "--headless", "run" });
        host.waitUntil([&] { return !IntegrationResult::readText(logs + "/" + row.serviceLog).empty(); },
                       scanStepSeconds);
        int const qemu = std::atoi(valueAfter(IntegrationResult::readText(log), "machine: QEMU pid ").c_str());
        if (qemu <= 0 || IntegrationResult::readText(logs + "/" + row.serviceLog).empty()) {
            out.log = IntegrationResult::readText(log);
            return;
        }
        kill(qemu, SIGKILL);
        out.killed = true;
        auto const killed = std::chrono::steady_clock::now();
        host.waitUntil([&] { return IntegrationResult::closingLine(IntegrationResult::readText(log), passed, failed); },
                       scanStepSeconds);
        if (IntegrationResult::closingLine(IntegrationResult::readText(log), passed, failed))
            out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        out.log = IntegrationResult::readText(log);
    };
    std::vector<std::thread> machines;
    for (size_t i = 0; i < rows.size(); ++i)
        machines.emplace_back(scan, i);
    for (std::thread& machine : machines)
        machine.join();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].family);
        Outcome const& out = outcomes[i];
        std::printf("%s: the program ended %.1f s after QEMU was killed during the scan\n", rows[i].family,
                    out.seconds);
        ASSERT_TRUE(out.killed) << "the service never began\n" << out.log;
        EXPECT_GE(out.seconds, 0.0) << out.log;
        EXPECT_LE(out.seconds, double(vanishEndSeconds)) << out.log;
        EXPECT_NE(out.log.find(std::string(lead) + "the machine's hardware is gone"), std::string::npos) << out.log;
        EXPECT_EQ(out.log.find("drive list"), std::string::npos) << out.log;
    }
}
