// The product under Xvfb as a user meets it: choice boots the system with two
// small image files as its only drives and opens korvane-view; xdotool clicks and
// types into the viewer's window and each step's screenshot (xwd) must match the
// PNG kept beside this file (KORVANE_UPDATE_EXPECTED=1 writes them anew). The
// host is told to leave out the machine's own disks and mounts
// (KORVANE_GIVEN_DRIVES_ONLY), which would make the drive pages differ from one
// machine to the next; the walk goes up to the copy screen and its summary box,
// and never starts a copy.
// A step counts as shown once the screen stops changing and differs from the
// step before; the product information box animates the logo while it is open,
// so there the test waits on until the screen matches. Every wait and every
// outside tool has a limit: a step that does not show fails by its name and the
// run ends well before the test's own time limit.
#include "app/tests/integration/XvfbWalk.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace IntegrationResult;
using namespace XvfbWalk;

namespace {

constexpr uint64_t sourceBytes = 4 << 20;
constexpr uint64_t targetBytes = 8 << 20;
// A point of the wizard's drive list beside the message box over it.
constexpr Spot besideTheBox = { 100, 300 };

}

TEST(KorvaneXvfb, TheWizardStepsAndTheInformationBoxLookAsKept)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::string const appLog = logs + "/korvane.log";
    // Their names are what the drive tables show as the product.
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (auto const& [path, bytes] : { std::pair(source, sourceBytes), std::pair(target, targetBytes) }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
    }
    setenv("KORVANE_GIVEN_DRIVES_ONLY", "1", 1);
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    std::string window;
    std::vector<std::string> differences;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        auto const walkEnd = std::chrono::steady_clock::now()
            + std::chrono::seconds(HostProgram::timeLimit(walkLimitSeconds));
        HostProgram host(KORVANE_CHOICE,
                         { "--log", logPath, "--logs", logs, "--drive", source, "--drive", target, "run" }, desktop);
        window = viewerWindow(host, appLog);
        ASSERT_FALSE(window.empty()) << "no viewer window within " << bootLimitSeconds << " s\n" << readText(logPath);
        Session session(host, window, walkEnd);
        // Each step's input, then the name of the screen it leads to.
        std::vector<Step> const steps = {
            { [] {}, "korvane-welcome" },
            { [&] { session.key("Return"); }, "korvane-step0" },
            // Next waits for the drive scan, then shows the drive page.
            { [&] { session.click(firstNextButton); }, "korvane-step1", scanSettleMs },
            { [&] { session.click(firstDriveRow); }, "korvane-source-chosen" },
            { [&] { session.click(nextButton); }, "korvane-step2" },
            // Next without a target says so in a message box. A click beside it, on
            // the window it blocks, leaves it the keys: Escape closes it.
            { [&] { session.click(nextButton); }, "korvane-no-target" },
            { [&] {
                 session.click(besideTheBox);
                 session.key("Escape");
             },
              "korvane-no-target-closed" },
            { [&] { session.click(secondDriveRow); }, "korvane-target-chosen" },
            { [&] { session.click(nextButton); }, "korvane-step3" },
            { [&] { session.click(nextButton); }, "korvane-step4" },
            // The copy summary asks before anything starts; Escape leaves it.
            { [&] { session.click(startButton); }, "korvane-summary" },
            { [&] { session.key("Escape"); }, "korvane-summary-closed" },
            { [&] { session.click(backButton); }, "korvane-back" },
            // The help key opens the options step's page; Escape hides it again.
            { [&] { session.key("F1"); }, "korvane-help" },
            { [&] { session.key("Escape"); }, "korvane-help-closed" },
            { [&] { session.key("F4"); }, "korvane-info" },
            { [&] { session.key("Return"); }, "korvane-info-closed" },
        };
        differences = walk(session, steps);
    }
    std::string const log = readText(logPath);
    std::string const written = readText(appLog);
    // Nothing was copied: the target holds its zeros still.
    std::string const targetBytesAfter = readText(target);
    bool const targetUntouched = targetBytesAfter.size() == targetBytes
        && targetBytesAfter.find_first_not_of('\0') == std::string::npos;
    std::string const socket = DisplayBoot::socketPath(log);
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    std::filesystem::remove_all(base);

    for (std::string const& difference : differences)
        EXPECT_EQ(difference, "");
    EXPECT_TRUE(targetUntouched);
    // The program's line and the drive pages' lines for the rows chosen.
    EXPECT_TRUE(std::regex_match(written,
                                 std::regex(" main = [0-9A-Fa-f]+\r\n(listIndex = 0, drive = 0\r\n)+"
                                            "(listIndex = 1, drive = 1\r\n)+")))
        << written;
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
