// A program inside the booted system reads and writes an image file that choice
// was given as a drive, by name, through the disk request protocol and shared
// memory, and writes a file on a directory given as a volume; cmp then compares
// the image with what it should hold.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "platform/oshostdisks/tests/integration/HostDisksShared.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"
#include "tools/packet/PacketWriter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;
using namespace HostDisksCheck;

namespace {

constexpr int timeLimitSeconds = 120;

void writeImage(std::string const& path, uint8_t (*pattern)(uint32_t, uint32_t))
{
    std::vector<char> bytes(size_t(driveBlocks) * blockBytes);
    for (uint32_t b = 0; b < driveBlocks; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[size_t(b) * blockBytes + i] = char(pattern(b, i));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

}

TEST(HostDisksBoot, AProgramReadsAndWritesAnImageFileDriveAndAVolumeFile)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osdisks.dll",
                               "oshostdisks.dll", "oshostfs.dll", "hdcheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    std::string const ini = "[hdcheck.exe]\r\n";
    files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;

    std::string const base = TestKit::temporaryDirectory() + "/hostdisks-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const drive = base + "-disk.img";
    std::string const expected = base + "-expected.img";
    std::string const volume = base + "-volume";
    std::filesystem::create_directories(volume);
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    writeImage(drive, original);
    writeImage(expected, HostDisksCheck::expected);

    unsigned passed = 0, failed = 0;
    {
        HostProgram host(KORVANE_CHOICE,
                         { "--packet", packetPath, "--log", logPath, "--drive", drive, "--volume", volume, "--logs",
                           base + "-logs", "run" });
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    int const compared = system(("cmp " + TestKit::shellQuote(expected) + " " + TestKit::shellQuote(drive)).c_str());
    std::string const file = readText(volume + "/Korvane Images/probe.txt");
    for (std::string const& path : { packetPath, logPath, drive, expected })
        unlink(path.c_str());
    std::filesystem::remove_all(volume);
    std::filesystem::remove_all(base + "-logs");

    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (hdcheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_GE(passed, 20u) << log;
    EXPECT_EQ(compared, 0) << "cmp: the image holds other bytes than the program wrote";
    EXPECT_EQ(file, fileText);
}
