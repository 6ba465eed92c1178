// The widget library in the booted system: widgetcheck.exe links it, so the
// library's entry runs while the program starts and loads "default.fnt" and,
// through the project's "window.ini" and "flattheme.ini", the theme plug-in
// flattheme.dll. The program prints what it found.
#include "gui/base/tests/integration/ScreenBoot.h"

#include <gtest/gtest.h>

TEST(WidgetBoot, TheLibraryEntryLoadsTheFontAndTheThemePlugin)
{
    ScreenBoot::Boot boot;
    boot.program = "widgetcheck.exe";
    boot.images = { "oslayout.dll", "osfontfile.dll", "guibase.dll", "guiwidgets.dll", "flattheme.dll" };
    boot.fonts = { "default.fnt" };
    for (char const* resource : { "window.ini", "flattheme.ini" })
        boot.files.push_back({ resource, ScreenBoot::readFile(std::string(KORVANE_RESOURCE_DIR "/") + resource) });
    for (PacketWriter::AddonFile const& file : boot.files)
        ASSERT_FALSE(file.data.empty()) << file.name;
    ScreenBoot::Result const run = ScreenBoot::run(boot);
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (widgetcheck in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_EQ(run.passed, 6u) << run.log;
}
