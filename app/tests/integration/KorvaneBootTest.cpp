// The product as choice carries it: autostart.ini starts the graphics server and
// korvane.exe, which writes its first line into "korvane.log" in the logs
// directory and shows its main window, whose root fills the screen's top left
// 640 x 480 in the application's dark blue.
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;
constexpr uint32_t rootColour = 0x06274E;

// The colour (0xRRGGBB) of one pixel of the video memory.
uint32_t pixel(TestViewer const& viewer, uint32_t x, uint32_t y)
{
    std::vector<uint8_t> const bytes = viewer.frame(x + 1, y + 1);
    if (bytes.empty())
        return 0xFFFFFFFF;
    uint8_t const* at = &bytes[(size_t(y) * (x + 1) + x) * 4];
    return uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | at[0];
}

}

TEST(KorvaneBoot, TheProgramLogsItsStartAndShowsItsMainWindow)
{
    std::string const base = TestKit::temporaryDirectory() + "/korvane-boot-" + std::to_string(getpid());
    std::string const logPath = base + ".log";
    std::string const logs = base + "-logs";
    std::string const appLog = logs + "/korvane.log";
    std::regex const firstLine("^ main = [0-9A-Fa-f]+\r\n");

    std::string socket;
    bool windowShown = false;
    uint32_t corners[2] = { 0, 0 };
    {
        HostProgram host(KORVANE_CHOICE, { "--log", logPath, "--logs", logs, "--viewer", "run" });
        host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = DisplayBoot::socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        host.waitUntil(
            [&] {
                corners[0] = pixel(viewer, 4, 470);
                corners[1] = pixel(viewer, 635, 4);
                windowShown = std::regex_search(readText(appLog), firstLine) && corners[0] == rootColour
                    && corners[1] == rootColour;
                return windowShown;
            },
            timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    std::string const written = readText(appLog);
    unlink(logPath.c_str());
    std::filesystem::remove_all(logs);
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    EXPECT_TRUE(std::regex_search(written, firstLine)) << written;
    EXPECT_TRUE(windowShown) << "no main window within " << HostProgram::timeLimit(timeLimitSeconds) << " s; pixels "
                             << std::hex << corners[0] << " " << corners[1] << "\n"
                             << log;
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
