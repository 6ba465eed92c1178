// The drive discovery in the booted system: choice runs a packet of the system's
// images with drvscan.exe in its autostart.ini and two image files given as
// drives. The registry's listing in the host log must show the partitions sfdisk
// sees in the images, before and after drvscan added a partition to the second.
#include "disk/tests/support/Sfdisk.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "tools/packet/PacketWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Boots the system with two partitioned images and compares the drives it logs with what sfdisk
// reads from the same files. The images are partitioned and read first, then the packet is written
// and the host started, and the log is polled until drvscan's closing line appears. Both sides are
// turned into sorted Row lists, so a plain comparison covers number, start, size, type and boot
// flag. The second image changes during the run, so its rows are taken once before and once after.
constexpr int timeLimitSeconds = 180;
// Both layouts must fit in this: the first ends at 22528 + 40960 = 63488, the second at 30063 +
// 10000 = 40063. What is left behind the second gives drvscan room for its partition.
constexpr uint64_t imageSectors = 65536;

using Row = std::tuple<uint32_t, uint64_t, uint64_t, uint32_t, bool>; // number, start, size, type, bootable

// A file that cannot be opened gives an empty string. Polling the log before the host has created
// it therefore just finds no closing line.
std::string readText(std::string const& path)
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
    for (std::string line; std::getline(in, line);) {
        // getline cuts at the line feed only, so a carriage return would stay at the end of the
        // line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Looks for the closing line and hands out its two counts. The counts mean something only when the
// result is true, since sscanf may fill passed from a line that then fails to match.
bool closed(std::string const& log, unsigned* passed, unsigned* failed)
{
    for (std::string const& line : linesOf(log)) {
        if (std::sscanf(line.c_str(), "%u passed, %u failed", passed, failed) == 2)
            return true;
    }
    return false;
}

std::vector<Row> rows(std::vector<SfdiskPartition> const& partitions)
{
    std::vector<Row> result;
    for (SfdiskPartition const& p : partitions)
        result.emplace_back(p.number, p.start, p.size, p.type, p.bootable);
    // Tuples compare field by field, so this sorts by partition number first. listed() sorts the
    // same way, which makes the order of the log lines irrelevant.
    std::sort(result.begin(), result.end());
    return result;
}

// The partition lines of one scan and drive: "drvscan: <scan> part <drive> n start size type boot".
std::vector<Row> listed(std::string const& log, std::string const& scan, std::string const& drive)
{
    std::vector<Row> result;
    // The space at the end belongs to the match: without it W32_PHYS_BD1 would also accept lines
    // of a drive W32_PHYS_BD10.
    std::string const prefix = "drvscan: " + scan + " part " + drive + " ";
    for (std::string const& line : linesOf(log)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        unsigned number = 0, boot = 0, type = 0;
        unsigned long long start = 0, size = 0;
        // The type is read as hexadecimal and the other fields as decimal. A line that does not
        // yield all five is left out, and the row missing from the result then fails the
        // comparison.
        if (std::sscanf(line.c_str() + prefix.size(), "%u %llu %llu %x %u", &number, &start, &size, &type, &boot) == 5)
            result.emplace_back(number, start, size, type, boot != 0);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<uint8_t> iniBytes(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::string const& line : lines)
        text += line + "\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}

TEST(DriveScanBoot, TheRegistryInTheSystemListsTheImageDrivesAsSfdiskSeesThem)
{
    ScratchDir dir;
    std::string const first = dir.path("drvscan-a.img");
    std::string const second = dir.path("drvscan-b.img");
    std::string messages;
    ASSERT_TRUE(makeImage(first, imageSectors) && makeImage(second, imageSectors));
    // The two logical partitions lie inside the extended one at 22528. Each leaves 2048 sectors in
    // front for its own table: 24576 + 8192 + 2048 is 34816.
    ASSERT_TRUE(sfdiskApply(first,
                            "label: dos\nunit: sectors\n"
                            "start=2048, size=20480, type=c, bootable\nstart=22528, size=40960, type=f\n"
                            "start=24576, size=8192, type=83\nstart=34816, size=8192, type=7\n",
                            &messages))
        << messages;
    ASSERT_TRUE(sfdiskApply(second,
                            "label: dos\nunit: sectors\nstart=63, size=30000, type=6\n"
                            "start=30063, size=10000, type=b\n",
                            &messages))
        << messages;
    std::vector<Row> const firstRows = rows(sfdiskPartitions(first));
    // Has to be read before the host starts, because drvscan writes to this image.
    std::vector<Row> const secondBefore = rows(sfdiskPartitions(second));

    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osdisks.dll",
                               "oshostdisks.dll", "osdevreg.dll", "drvscan.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    files.push_back({ "autostart.ini", iniBytes({ "[drvscan.exe]" }) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;
    std::string const packetPath = dir.path("drvscan.packet");
    std::string const logPath = dir.path("drvscan.log");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // packet before the host is given its path.
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));

    // The host runs until it is stopped; drvscan's closing line ends the wait.
    unsigned passed = 0, failed = 0;
    {
        // The inner scope ends the lifetime of host before the log and the second image are read
        // for the comparison.
        HostProgram host(KORVANE_CHOICE,
                         { "--packet", packetPath, "--log", logPath, "--drive", first, "--drive", second, "run" });
        host.waitUntil([&] { return closed(readText(logPath), &passed, &failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    // Checked again on the final text, because the wait can also end by running out of time.
    ASSERT_TRUE(closed(log, &passed, &failed))
        << "no closing line within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
        << log;
    std::printf("%u passed, %u failed (drvscan in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_EQ(passed, 11u) << log;

    EXPECT_EQ(listed(log, "scan1", "W32_PHYS_BD0"), firstRows) << log;
    EXPECT_EQ(listed(log, "scan1", "W32_PHYS_BD1"), secondBefore) << log;
    EXPECT_EQ(listed(log, "scan2", "W32_PHYS_BD0"), firstRows) << log;
    // What drvscan wrote, as sfdisk reads it now.
    std::vector<Row> const secondAfter = rows(sfdiskPartitions(second));
    // Exactly one partition more, so an empty or unreadable table cannot pass as a match in the
    // next check.
    EXPECT_EQ(secondAfter.size(), secondBefore.size() + 1);
    EXPECT_EQ(listed(log, "scan2", "W32_PHYS_BD1"), secondAfter) << log;
    std::string verify;
    EXPECT_TRUE(sfdiskVerify(second, &verify)) << verify;
    EXPECT_NE(log.find("drvscan: scan1 drive W32_PHYS_BD0 65536 512 physical drvscan-a.img"), std::string::npos) << log;
}
