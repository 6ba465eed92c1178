// The whole start-up chain on the host: choice with a packet of the system's
// images, the test programs and an autostart.ini; the host creates osexec.srv,
// which starts the programs through startup.exe; they import oscore.dll,
// ostextio.dll and osexec.dll, load a library at run time, talk over a port and
// print their closing lines into the host log.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

std::vector<uint8_t> iniBytes(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::string const& line : lines)
        text += line + "\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct DebuggerLine {
    std::string image;
    long long offset;
    std::string text;
};

// The "add-symbol-file IMAGE -o OFFSET" lines of the log.
std::vector<DebuggerLine> debuggerLines(std::string const& log)
{
    std::vector<DebuggerLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        char image[64] = {};
        char offset[32] = {};
        if (std::sscanf(line.c_str(), "add-symbol-file %63s -o %31s", image, offset) == 2)
            lines.push_back({ image, std::stoll(offset, nullptr, 0), line.substr(0, line.find_last_not_of("\r") + 1) });
    }
    return lines;
}

// The ImageBase that mingw's objdump reads in the image's optional header.
long long objdumpImageBase(std::string const& image)
{
    std::istringstream in(runObjdump("-p", imagePath(image)));
    for (std::string line; std::getline(in, line);) {
        char hex[32] = {};
        if (std::sscanf(line.c_str(), "ImageBase %31s", hex) == 1)
            return std::stoll(hex, nullptr, 16);
    }
    return -1;
}

// The loader's "Binary = NAME" and "Base Address = HEX" lines: where it put each image.
std::vector<std::pair<std::string, long long>> loaderPlacements(std::string const& log)
{
    std::vector<std::pair<std::string, long long>> placed;
    std::istringstream in(log);
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        char hex[32] = {};
        if (line.rfind("Binary = ", 0) == 0)
            name = line.substr(9);
        else if (std::sscanf(line.c_str(), "Base Address = %31s", hex) == 1)
            placed.push_back({ name, std::stoll(hex, nullptr, 16) });
    }
    return placed;
}

std::string commandOutput(std::string const& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

}

TEST(LoaderBoot, theHostStartsTheLoaderWhichStartsProgramsWithImports)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll",
                               "ldrtestlib.dll", "ldrtesta.exe", "ldrtestb.exe", "ldrtestc.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    files.push_back({ "autostart.ini",
                      iniBytes({ "[ldrtesta.exe]", "arg2 = beta", "arg1 = alpha", "priority = 16", "[notthere.exe]",
                                 "[ldrtestb.exe]", "[ldrtestb.exe]", "start = no" }) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;
    std::string base = TestKit::temporaryDirectory() + "/loader-boot-" + std::to_string(getpid());
    std::string packetPath = base + ".packet";
    std::string logPath = base + ".log";
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));

    // The host runs until it is stopped; the three programs' closing lines end the wait.
    HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--logs", base + "-logs", "run" });
    bool const ended = host.waitUntil([&] { return closingLines(readText(logPath)).size() >= 3; }, timeLimitSeconds);
    // A moment for the programs' last lines to reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.stop();
    std::string log = readText(logPath);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    rmdir((base + "-logs").c_str());

    EXPECT_FALSE(ended) << "the host ended by itself\n" << log;
    std::vector<Closing> closing = closingLines(log);
    ASSERT_EQ(closing.size(), 3u) << "not every program closed within " << HostProgram::timeLimit(timeLimitSeconds)
                                  << " s\n"
                                  << log;
    unsigned passed = 0;
    for (Closing const& line : closing) {
        EXPECT_EQ(line.failed, 0u) << log;
        passed += line.passed;
    }
    std::printf("%u passed, 0 failed (programs in the host)\n", passed);
    EXPECT_EQ(passed, 16u + 8u + 3u) << log;
    for (char const* expected : { "Proc create startup for ldrtesta.exe", "Proc create startup for ldrtestb.exe",
                                  "executable not found", "Transferfunction = " })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;

    // Every image the host or the loader placed has its debugger line, and the
    // line's offset takes objdump's ImageBase to the address the image got.
    std::vector<DebuggerLine> lines = debuggerLines(log);
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll",
                               "ldrtestlib.dll", "ldrtesta.exe", "ldrtestb.exe" }) {
        bool const listed = std::any_of(lines.begin(), lines.end(),
                                        [&](DebuggerLine const& l) { return l.image == image; });
        EXPECT_TRUE(listed) << image << "\n" << log;
    }
    std::vector<std::pair<std::string, long long>> placed = loaderPlacements(log);
    EXPECT_FALSE(placed.empty());
    for (auto const& [image, address] : placed) {
        long long const imageBase = objdumpImageBase(image);
        ASSERT_GT(imageBase, 0) << image;
        bool const matched = std::any_of(lines.begin(), lines.end(), [&](DebuggerLine const& l) {
            return l.image == image && imageBase + l.offset == address;
        });
        EXPECT_TRUE(matched) << image << " placed at " << std::hex << address;
    }
    for (DebuggerLine const& line : lines) {
        long long const imageBase = objdumpImageBase(line.image);
        EXPECT_EQ((imageBase + line.offset) % 0x1000, 0) << line.image;
        EXPECT_GT(imageBase + line.offset, 0) << line.image;
        EXPECT_LT(imageBase + line.offset, 0x100000000ll) << line.image;
    }

    // gdb, given the runtime's line in the images' directory, finds a function's
    // source line at the address it had in the host.
    if (access("/usr/bin/gdb", X_OK) != 0) {
        std::printf("gdb is not installed: the debugger lines were not tried in it\n");
        return;
    }
    auto runtime = std::find_if(lines.begin(), lines.end(),
                                [](DebuggerLine const& l) { return l.image == "oscore.dll"; });
    ASSERT_NE(runtime, lines.end());
    long long symbol = -1;
    std::istringstream symbols(commandOutput("i686-w64-mingw32-nm " + imagePath("oscore.dll")));
    for (std::string line; std::getline(symbols, line);) {
        char hex[32] = {};
        if (std::sscanf(line.c_str(), "%31s T __Z12runtimeStartPK11KernelTable", hex) == 1
            && line.find("__Z12runtimeStartPK11KernelTable") != std::string::npos)
            symbol = std::stoll(hex, nullptr, 16);
    }
    ASSERT_GT(symbol, 0);
    std::string const answer = commandOutput("cd '" + imageDirectory() + "' && gdb -batch -nx -ex '" + runtime->text
                                             + "' -ex 'info line runtimeStart' 2>&1");
    std::ostringstream where;
    where << "RuntimeStart.cpp\" starts at address 0x" << std::hex << (symbol + runtime->offset);
    EXPECT_NE(answer.find(where.str()), std::string::npos) << where.str() << "\n" << answer;
}
