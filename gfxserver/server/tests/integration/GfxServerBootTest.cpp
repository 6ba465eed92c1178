// The graphics server in the booted system: started from the project's own
// "autostart.ini" with its "display.ini", it brings up "fb32.drv" and serves
// gfxcheck.exe, whose views end on the host's screen. The video memory, dumped to
// PNG, must equal the screen ImageMagick draws from the same description.
#include "gfxserver/server/tests/integration/GfxCheckShared.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

using namespace GfxCheck;
using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writePacket(std::string const& path, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osinifile.dll",
                               "osgeometry.dll", "fb32.drv", "gfxserver.exe", "gfxcheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    std::vector<uint8_t> display = readFile(KORVANE_RESOURCE_DIR "/display.ini");
    std::vector<uint8_t> autostart = readFile(KORVANE_RESOURCE_DIR "/autostart.ini");
    if (display.empty() || autostart.empty()) {
        error = "no display.ini or autostart.ini in " KORVANE_RESOURCE_DIR;
        return false;
    }
    std::string const client = "[gfxcheck.exe]\r\n";
    autostart.insert(autostart.end(), client.begin(), client.end());
    files.push_back({ "display.ini", display });
    files.push_back({ "autostart.ini", autostart });
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return true;
}

std::string colour(uint32_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof text, "'#%06X'", pixel & 0xFFFFFF);
    return text;
}

std::string rectangle(uint32_t pixel, int32_t left, int32_t top, int32_t width, int32_t height)
{
    return " -fill " + colour(pixel) + " -draw 'rectangle " + std::to_string(left) + "," + std::to_string(top) + " "
        + std::to_string(left + width - 1) + "," + std::to_string(top + height - 1) + "'";
}

// The screen gfxcheck.exe leaves: A as it was before its move (its strip above B
// is covered by no view and keeps its pixels), B with the image, A at its end.
std::string expectedDrawing()
{
    std::string draw;
    auto viewA = [&](int32_t left) {
        draw += rectangle(aFrame, left, aTop, aWidth, aHeight);
        draw += rectangle(aContent, left + aInset, aTop + aInset, aWidth - 2 * aInset, aHeight - 2 * aInset);
    };
    viewA(aLeft);
    draw += rectangle(bColour, bLeft, bTop, bWidth, bHeight);
    for (uint32_t y = 0; y < imageSide; ++y) {
        for (uint32_t x = 0; x < imageSide; ++x) {
            if (imageShown(x, y))
                draw += " -fill " + colour(imagePixel(x, y)) + " -draw 'point " + std::to_string(bLeft + imageX + int32_t(x))
                    + "," + std::to_string(bTop + imageY + int32_t(y)) + "'";
        }
    }
    viewA(aLeft + aMove);
    return draw;
}

std::vector<uint8_t> commandOutput(std::string const& command)
{
    std::vector<uint8_t> bytes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return bytes;
    uint8_t buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    pclose(pipe);
    return bytes;
}

std::string firstDifference(std::vector<uint8_t> const& got, std::vector<uint8_t> const& expected)
{
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            size_t const pixel = i / 3;
            return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel "
                + std::to_string(i % 3) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(expected[i]);
        }
    }
    return std::string();
}

std::string socketPath(std::string const& log)
{
    std::string const mark = "viewer socket ";
    size_t const at = log.find(mark);
    size_t const end = at == std::string::npos ? at : log.find('\n', at);
    if (end == std::string::npos)
        return std::string();
    std::string path = log.substr(at + mark.size(), end - at - mark.size());
    if (!path.empty() && path.back() == '\r')
        path.pop_back();
    return path;
}

}

TEST(GfxServerBoot, AClientsViewsReachTheScreen)
{
    std::string const base = "/tmp/gfxserver-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const rawPath = base + ".bgra";
    std::string const shownPath = base + "-shown.png";
    std::string const expectedPath = base + "-expected.png";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;

    std::vector<uint8_t> frame;
    std::string socket;
    unsigned passed = 0, failed = 0;
    {
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        host.waitUntil([&] { return !socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        ASSERT_GE(viewer.memory, 0);
        ASSERT_EQ(viewer.hello.width, width);
        ASSERT_EQ(viewer.hello.height, height);
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        void* memory = mmap(nullptr, viewer.hello.memoryBytes, PROT_READ, MAP_SHARED, viewer.memory, 0);
        ASSERT_NE(memory, MAP_FAILED);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t const* line = static_cast<uint8_t const*>(memory) + y * viewer.hello.pitch;
            frame.insert(frame.end(), line, line + width * 4);
        }
        munmap(memory, viewer.hello.memoryBytes);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<char const*>(frame.data()), long(frame.size()));
    std::string const size = std::to_string(width) + "x" + std::to_string(height);
    int const dumped = std::system(("convert -size " + size + " -depth 8 bgra:" + rawPath + " -alpha off png:" + shownPath).c_str());
    int const drawn = std::system(("convert -size " + size + " xc:black +antialias" + expectedDrawing() + " png:" + expectedPath).c_str());
    std::vector<uint8_t> const shown = commandOutput("convert " + shownPath + " -depth 8 rgb:-");
    std::vector<uint8_t> const expected = commandOutput("convert " + expectedPath + " -depth 8 rgb:-");
    std::string const difference = firstDifference(shown, expected);
    bool const keep = std::getenv("KORVANE_KEEP_SCREENS") != nullptr;
    for (std::string const& path : { packetPath, logPath, rawPath })
        unlink(path.c_str());
    if (!keep) {
        unlink(shownPath.c_str());
        unlink(expectedPath.c_str());
    }
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    ASSERT_TRUE(closed) << "gfxcheck did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n" << log;
    std::printf("%u passed, %u failed (gfxcheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_GE(passed, 18u) << log;
    EXPECT_EQ(dumped, 0);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(difference, "") << "screens kept with KORVANE_KEEP_SCREENS=1 as " << shownPath << " and " << expectedPath;
}
