// The widget gallery in the booted system: gallery.exe shows every widget of the
// library in the flat theme with a pop-up and a modal dialog. The test clicks
// outside the pop-up (which closes it), on the dialog's button (which closes the
// dialog), on the gallery, and types keys. The screen after the first paint and
// the screen after the input must equal the PNGs kept beside this file
// (KORVANE_UPDATE_EXPECTED=1 rewrites them; look at them before keeping them).
#include "gui/base/tests/integration/ScreenBoot.h"
#include "gui/widgets/tests/integration/GalleryShared.h"

#include <gtest/gtest.h>

namespace {

bool backgroundShown(TestViewer& viewer, int32_t x, int32_t y, int seconds)
{
    return ScreenBoot::screenShows(
        viewer, [&](ScreenBoot::Screen const& screen) { return screen.at(x, y) == Gallery::backgroundColour; },
        seconds);
}

}

TEST(GalleryBoot, EveryWidgetDrawnBeforeAndAfterInput)
{
    ScreenBoot::Boot boot;
    boot.program = "gallery.exe";
    boot.images = {
        "oslayout.dll", "osfontfile.dll", "osgiffile.dll", "guibase.dll", "guiwidgets.dll", "flattheme.dll"
    };
    boot.fonts = { "default.fnt" };
    for (char const* resource : { "window.ini", "flattheme.ini" })
        boot.files.push_back({ resource, ScreenBoot::readFile(std::string(KORVANE_RESOURCE_DIR "/") + resource) });
    for (char const* picture : { "harddisk32.gif", "bthelp.gif", "bthelp-p.gif", "btclose.gif", "btclose-p.gif" })
        boot.files.push_back({ picture, ScreenBoot::readFile(std::string(KORVANE_PICTURE_DIR "/") + picture) });
    for (PacketWriter::AddonFile const& file : boot.files)
        ASSERT_FALSE(file.data.empty()) << file.name;
    boot.readyMark = "gallery: ok ready";
    boot.timeLimitSeconds = 30;
    ScreenBoot::Screen first;
    bool driven = false;
    boot.drive = [&](TestViewer& viewer) {
        first = ScreenBoot::shown(viewer);
        driven = true;
        using namespace Gallery;
        // While the pop-up is open it takes every press of the program's windows.
        EXPECT_TRUE(ScreenBoot::click(viewer, background[0], background[1]));
        int32_t const popupTop = linkTop + int32_t(linkHeight);
        ASSERT_TRUE(
            backgroundShown(viewer, linkLeft + int32_t(popupWidth / 2), popupTop + int32_t(popupHeight / 2), 30))
            << "the pop-up stayed open";
        // The screen may show the pop-up gone a moment before the program stops
        // taking all pointer input: a click lost then is made again. A click too
        // many lands on the empty background.
        bool closed = false;
        for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
            EXPECT_TRUE(ScreenBoot::click(viewer, dialogLeft + okLeft + int32_t(okWidth / 2),
                                          dialogTop + okTop + int32_t(okHeight / 2)));
            closed = backgroundShown(viewer, dialogLeft + 4, dialogTop + 4, 6);
        }
        ASSERT_TRUE(closed) << "the dialog stayed open";
        // The hidden dialog took the keyboard focus along: a click gives it to the
        // gallery. Keys typed before the press took effect would go nowhere.
        EXPECT_TRUE(ScreenBoot::click(viewer, checkBox[0] + 6, checkBox[1] + 8));
        ASSERT_TRUE(ScreenBoot::screenShows(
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
            EXPECT_TRUE(
                viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, stroke.key, 0, stroke.character, 1 }));
            EXPECT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, stroke.key, 0, 0, 0 }));
        }
    };
    ScreenBoot::Result const run = ScreenBoot::run(boot);
    if (driven) {
        EXPECT_EQ(ScreenBoot::compareWithFile("gallery-first", first, KORVANE_SCREEN_DIR "/gallery-first.png"), "");
    }
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (gallery in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_EQ(run.passed, 14u) << run.log;
    EXPECT_EQ(ScreenBoot::compareWithFile("gallery-after", run.screen, KORVANE_SCREEN_DIR "/gallery-after.png"), "");
}
