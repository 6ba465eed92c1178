// The whole start-up chain on the host: choice with a packet of the system's
// images, the test programs and an autostart.ini; the host creates osexec.srv,
// which starts the programs through startup.exe; they import oscore.dll,
// ostextio.dll and osexec.dll, load a library at run time, talk over a port and
// print their closing lines into the host log.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "tools/packet/PacketWriter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int timeLimitSeconds = 120;

std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Closing {
    unsigned passed;
    unsigned failed;
};

std::vector<Closing> closingLines(std::string const& log)
{
    std::vector<Closing> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        Closing closing;
        char rest = 0;
        if (std::sscanf(line.c_str(), "%u passed, %u failed%c", &closing.passed, &closing.failed, &rest) >= 2)
            lines.push_back(closing);
    }
    return lines;
}

std::vector<uint8_t> iniBytes(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::string const& line : lines)
        text += line + "\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}

TEST(LoaderBoot, theHostStartsTheLoaderWhichStartsProgramsWithImports)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : {"osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll",
                              "ldrtestlib.dll", "ldrtesta.exe", "ldrtestb.exe", "ldrtestc.exe"}) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({image, bytes});
    }
    files.push_back({"autostart.ini", iniBytes({"[ldrtesta.exe]", "arg2 = beta", "arg1 = alpha", "priority = 16",
                                                "[notthere.exe]", "[ldrtestb.exe]", "[ldrtestb.exe]", "start = no"})});
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;
    std::string base = "/tmp/loader-boot-" + std::to_string(getpid());
    std::string packetPath = base + ".packet";
    std::string logPath = base + ".log";
    std::ofstream(packetPath, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));

    // The host runs until it is stopped; the three programs' closing lines end the wait.
    HostProgram host(KORVANE_CHOICE, {"--packet", packetPath, "--log", logPath, "--logs", base + "-logs", "run"});
    bool const ended =
        host.waitUntil([&] { return closingLines(readText(logPath)).size() >= 3; }, timeLimitSeconds);
    // A moment for the programs' last lines to reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.stop();
    std::string log = readText(logPath);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    rmdir((base + "-logs").c_str());

    EXPECT_FALSE(ended) << "the host ended by itself\n" << log;
    std::vector<Closing> closing = closingLines(log);
    ASSERT_EQ(closing.size(), 3u) << "not every program closed within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n" << log;
    unsigned passed = 0;
    for (Closing const& line : closing) {
        EXPECT_EQ(line.failed, 0u) << log;
        passed += line.passed;
    }
    std::printf("%u passed, 0 failed (programs in the host)\n", passed);
    EXPECT_EQ(passed, 16u + 8u + 3u) << log;
    for (char const* expected : {"Proc create startup for ldrtesta.exe", "Proc create startup for ldrtestb.exe",
                                 "executable not found", "Transferfunction = "})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}
