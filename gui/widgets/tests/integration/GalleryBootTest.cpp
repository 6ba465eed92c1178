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

void click(TestViewer& viewer, int32_t x, int32_t y)
{
    using namespace ViewerProtocol;
    for (uint32_t buttons : { 0u, 1u, 0u })
        EXPECT_TRUE(viewer.send(Pointer { pointerType, uint32_t(x), uint32_t(y), buttons }));
}

// Waits until the screen shows the gallery's background at that place: the
// program has handled the click that closed what lay there and painted.
bool backgroundShown(TestViewer& viewer, int32_t x, int32_t y)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HostProgram::timeLimit(30));
    while (std::chrono::steady_clock::now() < deadline) {
        ScreenBoot::Screen const screen = ScreenBoot::Screen::fromBgra(
            viewer.frame(ScreenBoot::screenWidth, ScreenBoot::screenHeight), ScreenBoot::screenWidth,
            ScreenBoot::screenHeight);
        if (screen.at(x, y) == Gallery::backgroundColour)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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
        first = ScreenBoot::Screen::fromBgra(viewer.frame(ScreenBoot::screenWidth, ScreenBoot::screenHeight),
                                             ScreenBoot::screenWidth, ScreenBoot::screenHeight);
        using namespace Gallery;
        // While the pop-up is open it takes every press of the program's windows.
        click(viewer, background[0], background[1]);
        int32_t const popupTop = linkTop + int32_t(linkHeight);
        ASSERT_TRUE(backgroundShown(viewer, linkLeft + int32_t(popupWidth / 2), popupTop + int32_t(popupHeight / 2)))
            << "the pop-up stayed open";
        click(viewer, dialogLeft + okLeft + int32_t(okWidth / 2), dialogTop + okTop + int32_t(okHeight / 2));
        ASSERT_TRUE(backgroundShown(viewer, dialogLeft + 4, dialogTop + 4)) << "the dialog stayed open";
        // The hidden dialog took the keyboard focus along: a click gives it to the gallery.
        click(viewer, background[0], background[1]);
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
    EXPECT_GE(run.passed, 11u) << run.log;
    EXPECT_EQ(ScreenBoot::compareWithFile("gallery-after", run.screen, KORVANE_SCREEN_DIR "/gallery-after.png"), "");
}
