// The widget gallery in the booted system: gallery.exe shows every widget of the
// library in the flat theme with a pop-up and a modal dialog. The test clicks
// outside the pop-up (which closes it), on the dialog's button (which closes the
// dialog), on the gallery, and types keys. The screen after the first paint and
// the screen after the input must equal the PNGs kept beside this file
// (KORVANE_UPDATE_EXPECTED=1 rewrites them; look at them before keeping them).
#include "gui/base/tests/integration/ScreenBoot.h"
#include "gui/widgets/tests/integration/GalleryShared.h"
#include "hostkernel/tests/support/HostProgram.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <chrono>
#include <iterator>
#include <thread>

namespace {

std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A move onto the place (from a pixel beside it, so that the pointer moves even
// when it is there already: the release goes to the component the last move
// found), a press and a release of the primary button.
void click(TestViewer& viewer, int32_t x, int32_t y)
{
    using namespace ViewerProtocol;
    for (Pointer const& step : { Pointer { pointerType, uint32_t(x - 1), uint32_t(y), 0 },
                                 Pointer { pointerType, uint32_t(x), uint32_t(y), 0 },
                                 Pointer { pointerType, uint32_t(x), uint32_t(y), 1 },
                                 Pointer { pointerType, uint32_t(x), uint32_t(y), 0 } })
        EXPECT_TRUE(viewer.send(step));
}

ScreenBoot::Screen shown(TestViewer& viewer)
{
    return ScreenBoot::Screen::fromBgra(viewer.frame(ScreenBoot::screenWidth, ScreenBoot::screenHeight),
                                        ScreenBoot::screenWidth, ScreenBoot::screenHeight);
}

// Waits until the screen passes the test: the program has handled the input
// that changes it, and painted.
bool screenShows(TestViewer& viewer, std::function<bool(ScreenBoot::Screen const&)> const& test, int seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HostProgram::timeLimit(seconds));
    while (std::chrono::steady_clock::now() < deadline) {
        if (test(shown(viewer)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool backgroundShown(TestViewer& viewer, int32_t x, int32_t y, int seconds)
{
    return screenShows(
        viewer, [&](ScreenBoot::Screen const& screen) { return screen.at(x, y) == Gallery::backgroundColour; }, seconds);
}

}

TEST(GalleryBoot, EveryWidgetDrawnBeforeAndAfterInput)
{
    ScreenBoot::Boot boot;
    boot.program = "gallery.exe";
    boot.images = { "oslayout.dll", "osfontfile.dll", "osgiffile.dll", "guibase.dll", "guiwidgets.dll",
                    "flattheme.dll" };
    boot.fonts = { "default.fnt" };
    for (char const* resource : { "window.ini", "flattheme.ini" })
        boot.files.push_back({ resource, readFile(std::string(KORVANE_RESOURCE_DIR "/") + resource) });
    for (char const* picture : { "harddisk32.gif", "bthelp.gif", "bthelp-p.gif", "btclose.gif", "btclose-p.gif" })
        boot.files.push_back({ picture, readFile(std::string(KORVANE_PICTURE_DIR "/") + picture) });
    for (PacketWriter::AddonFile const& file : boot.files)
        ASSERT_FALSE(file.data.empty()) << file.name;
    boot.readyMark = "gallery: ok ready";
    boot.timeLimitSeconds = 30;
    ScreenBoot::Screen first;
    boot.drive = [&](TestViewer& viewer) {
        first = shown(viewer);
        using namespace Gallery;
        // While the pop-up is open it takes every press of the program's windows.
        click(viewer, background[0], background[1]);
        int32_t const popupTop = linkTop + int32_t(linkHeight);
        ASSERT_TRUE(
            backgroundShown(viewer, linkLeft + int32_t(popupWidth / 2), popupTop + int32_t(popupHeight / 2), 30))
            << "the pop-up stayed open";
        // The screen may show the pop-up gone a moment before the program stops
        // taking all pointer input: a click lost then is made again. A click too
        // many lands on the empty background.
        bool closed = false;
        for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
            click(viewer, dialogLeft + okLeft + int32_t(okWidth / 2), dialogTop + okTop + int32_t(okHeight / 2));
            closed = backgroundShown(viewer, dialogLeft + 4, dialogTop + 4, 6);
        }
        ASSERT_TRUE(closed) << "the dialog stayed open";
        // The hidden dialog took the keyboard focus along: a click gives it to the
        // gallery. Keys typed before the press took effect would go nowhere.
        click(viewer, checkBox[0] + 6, checkBox[1] + 8);
        ASSERT_TRUE(screenShows(
            viewer,
            [&](ScreenBoot::Screen const& screen) {
                for (int32_t y = checkBox[1]; y <= checkBox[3]; ++y)
                    for (int32_t x = checkBox[0]; x <= checkBox[2]; ++x)
                        if (screen.at(x, y) != first.at(x, y))
                            return true;
                return false;
            },
            30))
            << "the click left the check button as it was";
        for (Stroke const& stroke : strokes) {
            EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, stroke.key, 0, stroke.character, 1 }));
            EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, stroke.key, 0, 0, 0 }));
        }
    };
    ScreenBoot::Result const run = ScreenBoot::run(boot);
        EXPECT_EQ(ScreenBoot::compareWithFile("gallery-first", first, KORVANE_SCREEN_DIR "/gallery-first.png"), "");
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (gallery in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_EQ(run.passed, 14u) << run.log;
    EXPECT_EQ(ScreenBoot::compareWithFile("gallery-after", run.screen, KORVANE_SCREEN_DIR "/gallery-after.png"), "");
}
