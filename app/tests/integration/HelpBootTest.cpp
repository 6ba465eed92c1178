// The help viewer in the booted product: the wizard's help button opens the page of
// the step in a pale yellow frame at (130, 5) of 380 x 240, a click on a link opens
// the linked page in the same frame, Escape hides it, and the button brings the
// step's page back.
// Pages are told apart by their links: each link is underlined in the link colour.
#include "hostkernel/display/ViewerProtocol.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;
constexpr uint32_t width = 640;
constexpr uint32_t height = 480;
constexpr uint32_t rootColour = 0x06274E;
constexpr uint32_t pageColour = 0xFFFFE1;
constexpr uint32_t linkColour = 0x000080;
// The window manager's key code of Escape.
constexpr uint32_t escapeKey = 1;

struct Screen {
    std::vector<uint8_t> bgra;
    uint32_t at(uint32_t x, uint32_t y) const
    {
        if (bgra.size() < size_t(width) * height * 4)
            return 0xFFFFFFFF;
        uint8_t const* p = &bgra[(size_t(y) * width + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

struct Underline {
    uint32_t x;
    uint32_t y;
};

// The help page shown: the box of its pale yellow pixels and the underlines of its
// links (runs of at least 12 pixels in the link colour inside the box), top down.
struct HelpShown {
    bool shown = false;
    uint32_t left = width, top = height, right = 0, bottom = 0;
    std::vector<Underline> links;
    std::vector<uint32_t> pixels; // the box's pixels, to tell pages apart
};

HelpShown helpOf(Screen const& screen)
{
    HelpShown help;
    uint32_t count = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (screen.at(x, y) != pageColour)
                continue;
            ++count;
            help.left = std::min(help.left, x);
            help.right = std::max(help.right, x);
            help.top = std::min(help.top, y);
            help.bottom = std::max(help.bottom, y);
        }
    }
    // The frame's 380 x 240 mostly shows the page's colour.
    help.shown = count > 300 * 150;
    if (!help.shown)
        return help;
    uint32_t lastRow = 0;
    for (uint32_t y = help.top; y <= help.bottom; ++y) {
        uint32_t run = 0;
        bool underlined = false;
        for (uint32_t x = help.left; x <= help.right + 1; ++x) {
            if (x <= help.right && screen.at(x, y) == linkColour) {
                ++run;
                continue;
            }
            // An underline may be several rows thick: its first row counts.
            if (run >= 12 && lastRow + 1 != y)
                help.links.push_back({ x - run / 2 - 1, y });
            underlined = underlined || run >= 12;
            run = 0;
        }
        if (underlined)
            lastRow = y;
        for (uint32_t x = help.left; x <= help.right; ++x)
            help.pixels.push_back(screen.at(x, y));
    }
    return help;
}

// The wizard's help button on the 640 x 480 screen.
struct Place {
    uint32_t x;
    uint32_t y;
};
constexpr Place helpButton { 579, 168 };

void key(TestViewer& viewer, uint32_t code)
{
    EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, code, 0, 0, 1 }));
    EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, code, 0, 0, 0 }));
}

void click(TestViewer& viewer, uint32_t x, uint32_t y)
{
    using namespace ViewerProtocol;
    for (Pointer const& step : { Pointer { pointerType, x - 1, y, 0 }, Pointer { pointerType, x, y, 0 },
                                 Pointer { pointerType, x, y, 1 }, Pointer { pointerType, x, y, 0 } })
        EXPECT_TRUE(viewer.send(step));
}

}

TEST(KorvaneHelpBoot, HelpOpensFromTheWizardAndFollowsALink)
{
    std::string const base = "/tmp/korvane-help-boot-" + std::to_string(getpid());
    std::string const logPath = base + ".log";
    std::string const logs = base + "-logs";

    std::string socket;
    bool windowShown = false;
    HelpShown first, followed, hidden, again;
    {
        HostProgram host(KORVANE_CHOICE, { "--log", logPath, "--logs", logs, "--viewer", "run" });
        host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = DisplayBoot::socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        auto screen = [&] { return Screen { viewer.frame(width, height) }; };
        host.waitUntil(
            [&] {
                Screen const now = screen();
                windowShown = now.at(4, 470) == rootColour && now.at(635, 4) == rootColour;
                return windowShown;
            },
            timeLimitSeconds);
        ASSERT_TRUE(windowShown) << readText(logPath);
        // The welcome message comes up first, in the same pale yellow; Escape closes it.
        HelpShown welcome;
        host.waitUntil([&] { welcome = helpOf(screen()); return welcome.shown; }, 30);
        key(viewer, escapeKey);
        host.waitUntil([&] { welcome = helpOf(screen()); return !welcome.shown; }, 30);
        ASSERT_FALSE(welcome.shown) << "the welcome message stayed";

        // The copy-type step's page has one link, to the topics.
        click(viewer, helpButton.x, helpButton.y);
        host.waitUntil([&] { first = helpOf(screen()); return first.shown && !first.links.empty(); }, 30);
        ASSERT_TRUE(first.shown) << "no help frame";
        // The frame's place and size.
        EXPECT_EQ(first.left, 130u);
        EXPECT_EQ(first.top, 5u);
        EXPECT_EQ(first.right, 130u + 380 - 1);
        EXPECT_EQ(first.bottom, 5u + 240 - 1);
        ASSERT_EQ(first.links.size(), 1u);

        // The topics page has a link for each step.
        click(viewer, first.links[0].x, first.links[0].y - 3);
        host.waitUntil([&] { followed = helpOf(screen()); return followed.links.size() >= 5; }, 30);
        EXPECT_EQ(followed.links.size(), 5u);
        EXPECT_EQ(followed.left, first.left);
        EXPECT_EQ(followed.top, first.top);

        key(viewer, escapeKey);
        host.waitUntil([&] { hidden = helpOf(screen()); return !hidden.shown; }, 30);
        EXPECT_FALSE(hidden.shown) << "Escape left the help frame shown";

        // The help button brings back the step's own page, in the frame's first place.
        click(viewer, helpButton.x, helpButton.y);
        host.waitUntil([&] { again = helpOf(screen()); return again.shown && again.links.size() == 1; }, 30);
        EXPECT_TRUE(again.shown);
        EXPECT_EQ(again.links.size(), 1u);
        EXPECT_EQ(again.pixels, first.pixels) << "the page looks different the second time";
    }
    std::string const log = readText(logPath);
    unlink(logPath.c_str());
    std::filesystem::remove_all(logs);
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
