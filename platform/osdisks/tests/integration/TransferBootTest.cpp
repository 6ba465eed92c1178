// Transfer memory handed to a service of another process: xfserve.exe offers a
// disk, xfclient.exe (a second program, so a second process) attaches memory it
// made and moves blocks through it both ways; each program checks its side byte
// by byte and prints its closing line into the host log.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

}

TEST(TransferBoot, AServiceOfAnotherProcessTransfersThroughTheClientsMemory)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osdisks.dll",
                               "xfserve.exe", "xfclient.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    std::string const ini = "[xfserve.exe]\r\n[xfclient.exe]\r\n";
    files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;

    std::string const base = TestKit::temporaryDirectory() + "/transfer-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));

    {
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--logs", base + "-logs", "run" });
        host.waitUntil([&] { return closingLines(readText(logPath)).size() >= 2; }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    std::filesystem::remove_all(base + "-logs");

    std::vector<Closing> closing = closingLines(log);
    ASSERT_EQ(closing.size(), 2u) << "not both programs closed within " << HostProgram::timeLimit(timeLimitSeconds)
                                  << " s\n"
                                  << log;
    unsigned passed = 0;
    for (Closing const& line : closing) {
        EXPECT_EQ(line.failed, 0u) << log;
        passed += line.passed;
    }
    std::printf("%u passed, 0 failed (xfserve and xfclient in the host)\n", passed);
    EXPECT_EQ(passed, 8u + 13u) << log;
    for (char const* expected : { "Proc create startup for xfserve.exe", "Proc create startup for xfclient.exe" })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}
