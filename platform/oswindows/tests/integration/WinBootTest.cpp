// The window manager in the booted system: wincheck.exe opens two windows on the
// graphics server, draws text in each font and a GIF, and the test moves and
// restacks them with the pointer. The video memory, dumped to PNG, must equal the
// screen composed here by this rule: black, then B at its first place (what A and
// B's new place leave of it keeps its pixels), then B at its last place, then A on
// top, each window its fill colour, the glyph runs of the
// font files (read by the host build of the font reader) and the GIF's pixels as
// ImageMagick decodes them (transparent ones leave the fill), and over all the
// mouse pointer's arrow where the last click left it.
#include "hostkernel/display/ViewerProtocol.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "platform/osfontfile/FontFile.h"
#include "platform/oswindows/tests/integration/WinCheckShared.h"
#include "platform/oswindows/tests/support/PointerPicture.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

using namespace WinCheck;
using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writePacket(std::string const& path, std::vector<uint8_t> const& gif, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osinifile.dll",
                               "osgeometry.dll", "fb32.drv", "gfxserver.exe", "osgraphics.dll", "oswindows.dll",
                               "osfontfile.dll", "osgiffile.dll", "wincheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    for (char const* font : fontNames) {
        std::vector<uint8_t> bytes = readFile(std::string(KORVANE_FONT_DIR "/") + font);
        if (bytes.empty()) {
            error = std::string("no font ") + font;
            return false;
        }
        files.push_back({ font, bytes });
    }
    std::vector<uint8_t> display = readFile(KORVANE_RESOURCE_DIR "/display.ini");
    std::vector<uint8_t> autostart = readFile(KORVANE_RESOURCE_DIR "/autostart.ini");
    if (display.empty() || autostart.empty()) {
        error = "no display.ini or autostart.ini in " KORVANE_RESOURCE_DIR;
        return false;
    }
    std::string const client = "[wincheck.exe]\r\n";
    autostart.insert(autostart.end(), client.begin(), client.end());
    files.push_back({ "display.ini", display });
    files.push_back({ "autostart.ini", autostart });
    files.push_back({ gifName, gif });
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return true;
}

// The expected screen, 0xRRGGBB pixels.
class Screen {
public:
    Screen()
        : m_pixels(width * height, 0)
    {
    }

    // Sets the pixel when it lies inside both the screen and the clip rectangle.
    void set(int32_t x, int32_t y, uint32_t colour, Placement const& clip)
    {
        if (x < clip.left || y < clip.top || x >= clip.left + clip.width || y >= clip.top + clip.height)
            return;
        if (x < 0 || y < 0 || x >= int32_t(width) || y >= int32_t(height))
            return;
        m_pixels[size_t(y) * width + size_t(x)] = colour & 0xFFFFFF;
    }

    std::vector<uint8_t> rgb() const
    {
        std::vector<uint8_t> bytes;
        for (uint32_t pixel : m_pixels) {
            bytes.push_back(uint8_t(pixel >> 16));
            bytes.push_back(uint8_t(pixel >> 8));
            bytes.push_back(uint8_t(pixel));
        }
        return bytes;
    }

private:
    std::vector<uint32_t> m_pixels;
};

class ScreenRuns final : public FontFile::RunSink {
public:
    ScreenRuns(Screen& screen, Placement const& window, uint32_t colour)
        : m_screen(screen)
        , m_window(window)
        , m_colour(colour)
    {
    }
    void run(int32_t left, int32_t y, int32_t right) override
    {
        for (int32_t x = left; x <= right; ++x)
            m_screen.set(m_window.left + x, m_window.top + y, m_colour, m_window);
    }

private:
    Screen& m_screen;
    Placement const& m_window;
    uint32_t m_colour;
};

struct Fonts {
    std::vector<uint8_t> bytes[4];
    FontFile files[4];
};

void drawText(Screen& screen, Placement const& window, FontFile const& font, int32_t left, int32_t top,
              char const* text, uint32_t colour)
{
    ScreenRuns runs(screen, window, colour);
    font.drawRuns(left, top, text, uint32_t(std::strlen(text)), runs);
}

void paintA(Screen& screen, Fonts const& fonts)
{
    for (int32_t y = 0; y < windowA.height; ++y)
        for (int32_t x = 0; x < windowA.width; ++x)
            screen.set(windowA.left + x, windowA.top + y, windowA.colour, windowA);
    for (int i = 0; i < 4; ++i)
        drawText(screen, windowA, fonts.files[i], textLeft, textTops[i], text, textColours[i]);
}

void paintB(Screen& screen, Placement const& place, Fonts const& fonts, std::vector<uint8_t> const& gifRgba)
{
    for (int32_t y = 0; y < place.height; ++y)
        for (int32_t x = 0; x < place.width; ++x)
            screen.set(place.left + x, place.top + y, place.colour, place);
    for (uint32_t y = 0; y < gifHeight; ++y) {
        for (uint32_t x = 0; x < gifWidth; ++x) {
            uint8_t const* const p = &gifRgba[(y * gifWidth + x) * 4];
            if (p[3] != 0)
                screen.set(place.left + gifLeft + int32_t(x), place.top + gifTop + int32_t(y),
                           uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], place);
        }
    }
    drawText(screen, place, fonts.files[1], gifLeft, captionTop, caption, captionColour);
}

void paintPointer(Screen& screen, int32_t const* at)
{
    Placement const whole { 0, 0, int32_t(width), int32_t(height), 0 };
    composePointer(PointerShapes::arrow, at[0], at[1],
                   [&](int32_t x, int32_t y, uint32_t rgb) { screen.set(x, y, rgb, whole); });
}

}

TEST(WinBoot, TwoWindowsDrawnMovedAndRestackedReachTheScreen)
{
    std::string const base = TestKit::temporaryDirectory() + "/oswindows-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const gifPath = base + ".gif";
    std::string const rawPath = base + ".bgra";
    std::string const shownPath = base + "-shown.png";
    std::string const expectedPath = base + "-expected.png";

    // A GIF with a transparent background and three colours.
    ASSERT_EQ(std::system(("convert -size 24x16 xc:none -fill '#FF2000' -draw 'rectangle 0,0 11,7' -fill '#2040FF'"
                           " -draw 'rectangle 12,8 23,15' -fill '#20C040' -draw 'rectangle 0,8 5,15' gif:"
                           + TestKit::shellQuote(gifPath))
                              .c_str()),
              0);
    std::vector<uint8_t> const gif = readFile(gifPath);
    std::vector<uint8_t> const gifRgba = DisplayBoot::commandOutput("convert " + TestKit::shellQuote(gifPath)
                                                                    + " -depth 8 rgba:-");
    ASSERT_EQ(gifRgba.size(), size_t(gifWidth * gifHeight * 4));

    Fonts fonts;
    for (int i = 0; i < 4; ++i) {
        fonts.bytes[i] = readFile(std::string(KORVANE_FONT_DIR "/") + fontNames[i]);
        ASSERT_EQ(fonts.files[i].parse(fonts.bytes[i].data(), uint32_t(fonts.bytes[i].size())), FontError::none)
            << fontNames[i];
    }
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, gif, error)) << error;

    std::vector<uint8_t> frame;
    std::string socket;
    unsigned passed = 0, failed = 0;
    {
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = DisplayBoot::socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        auto const ready = [&] { return readText(logPath).find("wincheck: ok ready") != std::string::npos; };
        host.waitUntil([&] { return ready() || closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        ASSERT_TRUE(ready()) << readText(logPath);

        using namespace ViewerProtocol;
        auto const pointer = [](int32_t const* at, uint32_t buttons) {
            return Pointer { pointerType, uint32_t(at[0]), uint32_t(at[1]), buttons };
        };
        for (Pointer const& step : { pointer(clickA, 0), pointer(clickA, 1), pointer(clickA, 0), pointer(dragFrom, 0),
                                     pointer(dragFrom, 4), pointer(dragTo, 4), pointer(dragTo, 0), pointer(clickA, 0),
                                     pointer(clickA, 1), pointer(clickA, 0), pointer(clickA, 1), pointer(clickA, 0) })
            EXPECT_TRUE(viewer.send(step));
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        frame = viewer.frame(width, height);
        ASSERT_FALSE(frame.empty());
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);

    Screen screen;
    paintB(screen, windowB, fonts, gifRgba);
    paintB(screen, Placement { movedLeft, movedTop, windowB.width, windowB.height, windowB.colour }, fonts, gifRgba);
    paintA(screen, fonts);
    paintPointer(screen, clickA);
    std::vector<uint8_t> const expected = screen.rgb();
    std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<char const*>(frame.data()), long(frame.size()));
    std::string const size = std::to_string(width) + "x" + std::to_string(height);
    int const dumped = std::system(("convert -size " + size + " -depth 8 bgra:" + TestKit::shellQuote(rawPath)
                                    + " -alpha off png:" + TestKit::shellQuote(shownPath))
                                       .c_str());
    std::vector<uint8_t> const shown = DisplayBoot::commandOutput("convert " + TestKit::shellQuote(shownPath)
                                                                  + " -depth 8 rgb:-");
    std::string const expectedRaw = base + "-expected.rgb";
    std::ofstream(expectedRaw, std::ios::binary)
        .write(reinterpret_cast<char const*>(expected.data()), long(expected.size()));
    std::system(("convert -size " + size + " -depth 8 rgb:" + TestKit::shellQuote(expectedRaw)
                 + " png:" + TestKit::shellQuote(expectedPath))
                    .c_str());
    std::string const difference = DisplayBoot::firstDifference(shown, expected);
    bool const keep = std::getenv("KORVANE_KEEP_SCREENS") != nullptr;
    for (std::string const& path : { packetPath, logPath, rawPath, gifPath, expectedRaw })
        unlink(path.c_str());
    if (!keep) {
        unlink(shownPath.c_str());
        unlink(expectedPath.c_str());
    }
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    ASSERT_TRUE(closed) << "wincheck did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (wincheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_GE(passed, 15u) << log;
    EXPECT_EQ(dumped, 0);
    EXPECT_EQ(difference, "") << "screens kept with KORVANE_KEEP_SCREENS=1 as " << shownPath << " and " << expectedPath;
}
