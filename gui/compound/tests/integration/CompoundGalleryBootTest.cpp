// The compound gallery in the booted system: compoundgallery.exe shows the
// compound widgets, the pop-up widgets and three standard dialogs. The test
// opens the file menu and moves through it by keys, opens the drop-down list in
// the screen's corner (its list opens above it and stays on the screen), and
// rests the pointer on a button until its tool tip shows. Each screen must equal
// the PNG kept beside this file (KORVANE_UPDATE_EXPECTED=1 rewrites them; look
// at them before keeping them).
#include "gui/base/tests/integration/ScreenBoot.h"
#include "gui/compound/tests/integration/CompoundGalleryShared.h"
#include "gui/widgets/WidgetKeys.h"
#include "hostkernel/tests/support/HostProgram.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace CompoundGallery;
using ScreenBoot::Screen;
using ScreenBoot::screenShows;
using ScreenBoot::shown;

namespace {

void move(TestViewer& viewer, int32_t x, int32_t y, uint32_t buttons = 0)
{
    EXPECT_TRUE(
        viewer.send(ViewerProtocol::Pointer { ViewerProtocol::pointerType, uint32_t(x), uint32_t(y), buttons }));
}

void type(TestViewer& viewer, uint32_t key)
{
    EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, key, 0, 0, 1 }));
    EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, key, 0, 0, 0 }));
}

// A place of the gallery's window with no widget.
constexpr int32_t emptyX = 250;
constexpr int32_t emptyY = 400;

bool same(Screen const& a, Screen const& b)
{
    return a.rgb() == b.rgb();
}

bool updating()
{
    char const* const update = std::getenv("KORVANE_UPDATE_EXPECTED");
    return update && std::string(update) == "1";
}

// The screen once the program has handled the input and painted. Against a kept
// PNG: the first screen equal to it, or the last one seen when none is within the
// limit. While the PNGs are rewritten: the first screen that passes the test and
// then stays the same for a while.
Screen settled(TestViewer& viewer, std::string const& png, std::function<bool(Screen const&)> const& changed)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HostProgram::timeLimit(30));
    auto const pause = std::chrono::milliseconds(50 * HostProgram::timeLimit(1));
    Screen expected;
    std::string error;
    bool const against = !updating() && Screen::readPng(png, &expected, error);
    Screen last = shown(viewer);
    while (std::chrono::steady_clock::now() < deadline) {
        if (against && same(last, expected))
            return last;
        std::this_thread::sleep_for(pause);
        Screen const next = shown(viewer);
        if (!against && changed(last) && same(next, last))
            return next;
        last = next;
    }
    return last;
}

bool differs(Screen const& a, Screen const& b, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            if (a.at(x, y) != b.at(x, y))
                return true;
    return false;
}

}

TEST(CompoundGalleryBoot, WidgetsMenuDropDownAndToolTipDrawnAsKept)
{
    ScreenBoot::Boot boot;
    boot.program = "compoundgallery.exe";
    boot.images = { "oslayout.dll", "osfontfile.dll", "osgiffile.dll",   "osinifile.dll",
                    "guibase.dll",  "guiwidgets.dll", "guicompound.dll", "flattheme.dll" };
    boot.fonts = { "default.fnt", "kvx_b7.fnt", "kvx_n7.fnt" };
    for (char const* resource : { "window.ini", "flattheme.ini", "compound.ini" })
        boot.files.push_back({ resource, ScreenBoot::readFile(std::string(KORVANE_RESOURCE_DIR "/") + resource) });
    for (char const* picture : { "btclose.gif", "btclose-p.gif" })
        boot.files.push_back({ picture, ScreenBoot::readFile(std::string(KORVANE_PICTURE_DIR "/") + picture) });
    for (char const* icon : { "xm.gif", "info.gif", "error.gif" })
        boot.files.push_back({ icon, ScreenBoot::readFile(std::string(KORVANE_ICON_DIR "/") + icon) });
    for (PacketWriter::AddonFile const& file : boot.files)
        ASSERT_FALSE(file.data.empty()) << file.name;
    boot.readyMark = "compoundgallery: ok ready";
    boot.timeLimitSeconds = 60;

    struct Shot {
        char const* name;
        Screen screen;
    };
    std::vector<Shot> shots;
    std::string const dir = KORVANE_SCREEN_DIR "/";
    boot.drive = [&](TestViewer& viewer) {
        Screen const first = settled(viewer, dir + "compound-first.png", [](Screen const&) { return true; });
        shots.push_back({ "compound-first", first });
        // The rows are read left of the pointer's tip: the pointer covers the pixels right of and below it.
        int32_t const probeX = firstRow[0] - 1;
        auto const menuShown = [&](Screen const& screen) { return screen.at(probeX, firstRow[1]) == menuColour; };
        auto const rowHighlighted = [&](Screen const& screen) {
            return screen.at(probeX, firstRow[1]) == highlightColour;
        };
        auto const edgeListShown = [&](Screen const& screen) {
            return differs(screen, first, edgeLeft, edgeTop - 20, 639, edgeTop - 1);
        };

        // The pointer on the first title opens the file menu below it; the pointer
        // on its first row highlights it. Input goes to the window under the
        // pointer when it arrives: each step waits until the last one is shown.
        move(viewer, fileTitle[0] - 1, fileTitle[1]);
        move(viewer, fileTitle[0], fileTitle[1]);
        ASSERT_TRUE(screenShows(viewer, menuShown, 30)) << "the menu did not open";
        move(viewer, firstRow[0], firstRow[1] + 1);
        move(viewer, firstRow[0], firstRow[1]);
        ASSERT_TRUE(screenShows(viewer, rowHighlighted, 30)) << "the menu's first row was not highlighted";
        // A press of the secondary button gives the menu's window the keys (the
        // primary button's release would close the menu). Keys and the pointer
        // reach the window system on separate paths: the pointer then moves the
        // highlight to the second row, and only once that shows (the press was
        // handled before the move) Tab gives the keys to the rows and Down moves
        // the highlight on to the third.
        int32_t const secondRow = firstRow[1] + rowHeight;
        move(viewer, firstRow[0], firstRow[1], 2);
        move(viewer, firstRow[0], firstRow[1]);
        move(viewer, firstRow[0], secondRow);
        ASSERT_TRUE(screenShows(
            viewer, [&](Screen const& screen) { return screen.at(probeX, secondRow) == highlightColour; }, 30))
            << "the menu's second row was not highlighted";
        type(viewer, tabKey);
        type(viewer, WidgetKeys::down);
        Screen const menu = settled(viewer, dir + "compound-menu.png", [&](Screen const& screen) {
            return menuShown(screen) && !rowHighlighted(screen)
                && screen.at(probeX, firstRow[1] + 2 * rowHeight) == highlightColour;
        });
        shots.push_back({ "compound-menu", menu });

        // A press outside closes the menu. The drop-down in the corner opens its
        // list above it. The screen may show the menu gone a moment before the
        // program stops taking all pointer input: a click lost then is made again.
        EXPECT_TRUE(ScreenBoot::click(viewer, background[0], background[1]));
        ASSERT_TRUE(screenShows(
            viewer, [&](Screen const& screen) { return !menuShown(screen); }, 30))
            << "the menu stayed open";
        bool opened = false;
        for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
            EXPECT_TRUE(ScreenBoot::click(viewer, edgeLeft + 20, edgeTop + int32_t(edgeHeight / 2)));
            opened = screenShows(viewer, edgeListShown, 6);
        }
        ASSERT_TRUE(opened) << "the drop-down list did not open";
        Screen const edge = settled(viewer, dir + "compound-edge.png", edgeListShown);
        shots.push_back({ "compound-edge", edge });

        // A press on the list's last row chooses it and closes the list; the pointer
        // then rests on the button with the tool tip, which shows after a second.
        // The pointer leaves the list's place for an empty one before the list's
        // closing is checked (it is drawn there), and goes on to the button only
        // once the list has closed: the list holds the mouse until then.
        EXPECT_TRUE(ScreenBoot::click(viewer, edgeLeft + 20, edgeTop - 10));
        move(viewer, emptyX, emptyY);
        ASSERT_TRUE(screenShows(
            viewer, [&](Screen const& screen) { return !edgeListShown(screen); }, 30))
            << "the drop-down list stayed open";
        int32_t const restX = tipButtonLeft + int32_t(tipButtonWidth / 2);
        int32_t const restY = tipButtonTop + int32_t(tipButtonHeight / 2);
        move(viewer, restX - 1, restY);
        move(viewer, restX, restY);
        Screen const tip = settled(viewer, dir + "compound-tooltip.png", [&](Screen const& screen) {
            // Right of the pointer, which reaches below the button too.
            int32_t const below = tipButtonTop + int32_t(tipButtonHeight) + 1;
            return differs(screen, first, restX + 14, below, restX + 40, below + 30);
        });
        shots.push_back({ "compound-tooltip", tip });
    };
    ScreenBoot::Result const run = ScreenBoot::run(boot);
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (compound gallery in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_EQ(run.passed, 4u) << run.log;
    ASSERT_EQ(shots.size(), 4u);
    for (Shot const& shot : shots)
        EXPECT_EQ(ScreenBoot::compareWithFile(shot.name, shot.screen, dir + shot.name + ".png"), "");
}
