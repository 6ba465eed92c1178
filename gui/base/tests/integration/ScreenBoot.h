#pragma once

// Boot tests of what programs of the window toolkit show: the host boots choice
// with a packet holding the window system, the program (started by autostart.ini),
// its libraries and files; waits for the program's closing line "N passed, N
// failed" (IntegrationCheck); and takes the screen from the video memory. The
// screen is then compared with one the test composes by rule, or with a PNG file
// kept beside the test. On a mismatch NAME-actual.png, NAME-expected.png and
// NAME-diff.png (differing pixels red over a dimmed copy of the expected screen)
// are written into the test's working directory.
//
//     ScreenBoot::Boot boot;
//     boot.program = "framecheck.exe";
//     boot.images = { "oslayout.dll", "guibase.dll" };
//     ScreenBoot::Result run = ScreenBoot::run(boot);
//     ASSERT_TRUE(run.closed) << run.error << run.log;
//     EXPECT_EQ(ScreenBoot::compare("guibase_boot", run.screen, expected), "");
//     // or, against a PNG kept beside the test's source:
//     EXPECT_EQ(ScreenBoot::compareWithFile("gallery", run.screen, KORVANE_SCREEN_DIR "/gallery.png"), "");
//
// A program that must be driven (pointer, keys) prints a ready line; the test
// names it in Boot::readyMark and sends its input from Boot::drive.
//
// The test program is made with korvane_screen_test (CMakeLists.txt beside this file):
//     korvane_screen_test(NAME widgets_gallery_test SOURCES GalleryBootTest.cpp)
// and its system program with korvane_program in the same directory.

#include "hostkernel/display/tests/TestViewer.h"
#include "platform/oswindows/PointerShapes.h"
#include "tools/packet/PacketWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ScreenBoot {

// The screen of the display configuration in resources/display.ini.
constexpr uint32_t screenWidth = 640;
constexpr uint32_t screenHeight = 480;

// Pixels 0xRRGGBB, line after line.
class Screen {
public:
    explicit Screen(uint32_t width = screenWidth, uint32_t height = screenHeight, uint32_t colour = 0);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t at(int32_t x, int32_t y) const;
    // Pixels outside the screen are left alone.
    void set(int32_t x, int32_t y, uint32_t colour);
    // Every pixel of left..right, top..bottom (edges included) that lies on the screen.
    void fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
    // 8-bit red, green, blue triples.
    std::vector<uint8_t> rgb() const;
    // From the video memory's 4-byte blue, green, red, unused pixels.
    static Screen fromBgra(std::vector<uint8_t> const& bgra, uint32_t width, uint32_t height);

    // Through ImageMagick's convert; false (with the reason) when it fails.
    bool writePng(std::string const& path, std::string& error) const;
    static bool readPng(std::string const& path, Screen* out, std::string& error);

private:
    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint32_t> m_pixels;
};

struct Boot {
    // The image that autostart.ini starts after the graphics server.
    std::string program;
    // Further images of the build's image directory the program needs (its libraries);
    // the window system's own are always there.
    std::vector<std::string> images;
    // Font files of the build's font directory.
    std::vector<std::string> fonts;
    // Further files for the packet (pictures, resources), by name.
    std::vector<PacketWriter::AddonFile> files;
    // When not empty: a text of the log after which drive is called with the viewer.
    std::string readyMark;
    std::function<void(TestViewer&)> drive;
    // Native seconds; stretched under emulation.
    int timeLimitSeconds = 120;
};

struct Result {
    // The program printed its closing line within the limit.
    bool closed = false;
    unsigned passed = 0;
    unsigned failed = 0;
    // The host's log, with the program's lines.
    std::string log;
    // What the video memory showed after the closing line.
    Screen screen;
    // Why the run did not get that far; empty when it did.
    std::string error;
};

Result run(Boot const& boot);

// Empty when the screens are equal; otherwise the number of differing pixels and
// the first of them, after the three PNGs for name were written.
std::string compare(std::string const& name, Screen const& shown, Screen const& expected);

// The same against a PNG file. With KORVANE_UPDATE_EXPECTED=1 the shown screen is
// first written to the file: whoever does so looks at it before it is kept.
std::string compareWithFile(std::string const& name, Screen const& shown, std::string const& expectedPng);

// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> readFile(std::string const& path);

// For drive: what the video memory shows now.
Screen shown(TestViewer& viewer);
// Waits until the screen passes the test (the program handled the input that
// changes it, and painted); false after that many native seconds, stretched
// under emulation.
bool screenShows(TestViewer& viewer, std::function<bool(Screen const&)> const& test, int seconds);
// A move onto the place from a pixel beside it (so that the pointer moves even
// when it is there already: the release goes to the component the last move
// found), a press and a release of the primary button; false when the viewer
// could not send them.
bool click(TestViewer& viewer, int32_t x, int32_t y);

// The mouse pointer as the window system shows it, its hot spot at (x, y), drawn
// over the screen (after the first mouse input it shows where that left it).
void drawPointer(Screen& screen, int32_t x, int32_t y, uint32_t shape = PointerShapes::arrow);

}
