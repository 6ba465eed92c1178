// The graphics server's way to a display driver, inside the booted system:
// fb32check.exe loads "fb32.drv", enters it through "_Create" and draws.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;

// Packs the system images and the check program into an add-on packet, boots it in a host process
// and polls the log until the closing line appears. The program inside does the checking; this
// test judges only the two counts it logs.
TEST(Fb32Boot, AProgramLoadsThePluginAndEntersItByName)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image :
         { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "fb32.drv", "fb32check.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    std::string const ini = "[fb32check.exe]\r\n";
    files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;

    // The process id in the name keeps runs going on at the same time from sharing files.
    std::string const base = TestKit::temporaryDirectory() + "/fb32-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    unsigned passed = 0, failed = 0;
    {
        // The inner scope destroys the host object before the log is read for the last time and
        // the files are removed.
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--logs", base + "-logs", "run" });
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, 120);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    // Cleaning up comes before the assertions, because a failing ASSERT_TRUE returns at once and
    // would leave the files behind.
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    rmdir((base + "-logs").c_str());

    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(120) << " s\n" << log;
    std::printf("%u passed, %u failed (fb32check in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    // Zero failures alone would not show how far the program got. Without a driver it stops after
    // three checks, so six passes need the later ones too.
    EXPECT_GE(passed, 6u) << log;
}
