/*
 * Boots the host on a packet built for one test program, follows the run through the host's log
 * file, and turns the video memory into a grid of pixels that tests compare. run() goes strictly
 * in order: write the packet, wait for the viewer's socket, connect, wait for the ready mark and
 * drive the program, wait for its closing line, take the frame, and only then clean up. Failures
 * travel as an error text beside an empty or false result. Screens hold 24-bit colours whatever
 * their source, so comparing two of them is plain equality per pixel.
 */
#include "gui/base/tests/integration/ScreenBoot.h"

#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "platform/oswindows/tests/support/PointerPicture.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

using namespace IntegrationResult;

namespace ScreenBoot {

// A file that cannot be opened and one without content both give an empty vector; writePacket
// treats either as missing.
std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// What every window program needs: the loader's images, the graphics server with
// its driver, and the window system's libraries.
char const* const windowSystem[] = { "osexec.srv",    "startup.exe",    "oscore.dll",     "ostextio.dll",
                                     "osexec.dll",    "osinifile.dll",  "osgeometry.dll", "fb32.drv",
                                     "gfxserver.exe", "osgraphics.dll", "oswindows.dll" };

bool writeFile(std::string const& path, std::vector<uint8_t> const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
    return bool(out);
}

using TestKit::shellQuote;

// Collects the images, fonts, the two configuration files and the test's own files, in that order,
// and stops at the first one missing with its name in error. Nothing is written to path until the
// whole packet has been built.
bool writePacket(std::string const& path, Boot const& boot, std::string& error)
{
    std::vector<std::string> images(std::begin(windowSystem), std::end(windowSystem));
    for (std::string const& image : boot.images) {
        // A test may name a library that is already in windowSystem; it goes into the packet once.
        if (std::find(images.begin(), images.end(), image) == images.end())
            images.push_back(image);
    }
    images.push_back(boot.program);
    std::vector<PacketWriter::AddonFile> files;
    for (std::string const& image : images) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    for (std::string const& font : boot.fonts) {
        std::vector<uint8_t> bytes = readFile(std::string(KORVANE_FONT_DIR "/") + font);
        if (bytes.empty()) {
            error = "no font " + font + " in " KORVANE_FONT_DIR;
            return false;
        }
        files.push_back({ font, bytes });
    }
    std::vector<uint8_t> const display = readFile(KORVANE_RESOURCE_DIR "/display.ini");
    std::vector<uint8_t> autostart = readFile(KORVANE_RESOURCE_DIR "/autostart.ini");
    if (display.empty() || autostart.empty()) {
        error = "no display.ini or autostart.ini in " KORVANE_RESOURCE_DIR;
        return false;
    }
    // The program is started by a section added to the end of the shipped autostart.ini, for
    // example "[framecheck.exe]". It is appended straight after the last byte, so the resource
    // file has to end with a line break.
    std::string const program = "[" + boot.program + "]\r\n";
    autostart.insert(autostart.end(), program.begin(), program.end());
    files.push_back({ "display.ini", display });
    files.push_back({ "autostart.ini", autostart });
    files.insert(files.end(), boot.files.begin(), boot.files.end());
    std::vector<uint8_t> const packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    if (!writeFile(path, packet)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}

// The top byte is dropped here and in set(), so 0xFF203040 and 0x00203040 count as the same colour
// in compare().
Screen::Screen(uint32_t width, uint32_t height, uint32_t colour)
    : m_width(width)
    , m_height(height)
    , m_pixels(size_t(width) * height, colour & 0xFFFFFF)
{
}

uint32_t Screen::at(int32_t x, int32_t y) const
{
    // The signs are tested before the casts, because a negative coordinate would otherwise become
    // a huge unsigned one. Outside the screen the answer is 0, the same as a black pixel.
    if (x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height)
        return 0;
    return m_pixels[size_t(y) * m_width + size_t(x)];
}

void Screen::set(int32_t x, int32_t y, uint32_t colour)
{
    if (x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height)
        return;
    m_pixels[size_t(y) * m_width + size_t(x)] = colour & 0xFFFFFF;
}

void Screen::fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour)
{
    // Both edges belong to the area: left 40 and right 439 paint 400 columns. When right is less
    // than left, as for the cut of two areas that do not meet, nothing is painted.
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            set(x, y, colour);
}

std::vector<uint8_t> Screen::rgb() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(m_pixels.size() * 3);
    for (uint32_t pixel : m_pixels) {
        bytes.push_back(uint8_t(pixel >> 16));
        bytes.push_back(uint8_t(pixel >> 8));
        bytes.push_back(uint8_t(pixel));
    }
    return bytes;
}

Screen Screen::fromBgra(std::vector<uint8_t> const& bgra, uint32_t width, uint32_t height)
{
    Screen screen(width, height);
    // Stops at the shorter of the two, and takes a pixel only when all its four bytes are there.
    // Pixels without data stay black, so an empty frame gives a black screen of full size.
    for (size_t i = 0; i < screen.m_pixels.size() && i * 4 + 3 < bgra.size(); ++i)
        screen.m_pixels[i] = uint32_t(bgra[i * 4 + 2]) << 16 | uint32_t(bgra[i * 4 + 1]) << 8 | bgra[i * 4];
    return screen;
}

bool Screen::writePng(std::string const& path, std::string& error) const
{
    // convert reads headerless pixels, so the size and depth have to be given on its command line.
    // The raw file lies beside the PNG and is removed whether or not convert succeeds.
    std::string const raw = path + ".rgb";
    if (!writeFile(raw, rgb())) {
        error = "cannot write " + raw;
        return false;
    }
    std::string const size = std::to_string(m_width) + "x" + std::to_string(m_height);
    int const status = std::system(
        ("convert -size " + size + " -depth 8 rgb:" + shellQuote(raw) + " png:" + shellQuote(path)).c_str());
    unlink(raw.c_str());
    if (status != 0) {
        error = "convert could not write " + path;
        return false;
    }
    return true;
}

bool Screen::readPng(std::string const& path, Screen* out, std::string& error)
{
    if (access(path.c_str(), R_OK) != 0) {
        error = "no file " + path;
        return false;
    }
    unsigned width = 0, height = 0;
    std::string const size = DisplayBoot::commandText("identify -format '%w %h' " + shellQuote(path) + " 2>/dev/null");
    if (std::sscanf(size.c_str(), "%u %u", &width, &height) != 2 || width == 0 || height == 0) {
        error = "identify cannot read the size of " + path;
        return false;
    }
    // Dropping the alpha channel leaves exactly three bytes a pixel, so 640x480 must give 921600
    // bytes. The length is what reveals a failed convert here, since its messages are discarded.
    std::vector<uint8_t> const bytes = DisplayBoot::commandOutput("convert " + shellQuote(path)
                                                                  + " -alpha off -depth 8 rgb:- 2>/dev/null");
    if (bytes.size() != size_t(width) * height * 3) {
        error = "convert cannot read the pixels of " + path;
        return false;
    }
    // Filled apart from out, which therefore keeps its old value on every failure.
    Screen screen(width, height);
    for (size_t i = 0; i < screen.m_pixels.size(); ++i)
        screen.m_pixels[i] = uint32_t(bytes[i * 3]) << 16 | uint32_t(bytes[i * 3 + 1]) << 8 | bytes[i * 3 + 2];
    *out = screen;
    return true;
}

Result run(Boot const& boot)
{
    Result result;
    // The process number keeps test processes that run at the same time from sharing a packet or
    // log.
    std::string const base = TestKit::temporaryDirectory() + "/screenboot-" + std::to_string(getpid()) + "-"
        + boot.program;
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    if (!writePacket(packetPath, boot, result.error))
        return result;
    std::string socket;
    std::vector<uint8_t> frame;
    {
        // The block around host and viewer destroys the viewer first and then the host, before the
        // log is read for the last time and the files are removed.
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        // Reads the file anew on each call, so every poll sees what has been added since.
        auto const log = [&] { return readText(logPath); };
        // Besides telling whether the closing line is there, this hands over the counts in result
        // to be filled.
        auto const closing = [&] { return closingLine(log(), result.passed, result.failed); };
        // The limit holds for each of the three waits separately. What a wait reached is judged
        // afterwards by looking at the log again.
        host.waitUntil([&] { return !DisplayBoot::socketPath(log()).empty(); }, boot.timeLimitSeconds);
        socket = DisplayBoot::socketPath(log());
        if (socket.empty())
            result.error = "choice wrote no viewer socket";
        else {
            TestViewer viewer(socket);
            if (!viewer.connected)
                result.error = "no viewer connection on " + socket;
            else {
                // Without a ready mark this stays true and drive is not called, even if it is set.
                bool ready = true;
                if (!boot.readyMark.empty()) {
                    auto const isReady = [&] { return log().find(boot.readyMark) != std::string::npos; };
                    // The closing line ends this wait too: a program that gives up before its
                    // ready line does not use up the whole limit.
                    host.waitUntil([&] { return isReady() || closing(); }, boot.timeLimitSeconds);
                    ready = isReady();
                    if (!ready)
                        result.error = "no \"" + boot.readyMark + "\" in the log";
                    else if (boot.drive)
                        boot.drive(viewer);
                }
                if (ready) {
                    host.waitUntil(closing, boot.timeLimitSeconds);
                    // The frame is taken while the host still runs, so the program has to keep its
                    // windows up after the closing line, as framecheck does by waiting forever.
                    result.closed = closing();
                    if (!result.closed)
                        result.error = boot.program + " did not close within "
                            + std::to_string(HostProgram::timeLimit(boot.timeLimitSeconds)) + " s";
                    else
                        frame = viewer.frame(screenWidth, screenHeight);
                }
            }
        }
    }
    result.log = readText(logPath);
    // An unread frame would turn into a black screen below and look like a painting error, so the
    // run is reported as not closed instead.
    if (result.closed && frame.empty()) {
        result.closed = false;
        result.error = "the video memory could not be read";
    }
    result.screen = Screen::fromBgra(frame, screenWidth, screenHeight);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    // The directory around the socket goes with everything in it.
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    return result;
}

std::string compare(std::string const& name, Screen const& shown, Screen const& expected)
{
    std::string const actualPath = name + "-actual.png";
    std::string const expectedPath = name + "-expected.png";
    std::string const diffPath = name + "-diff.png";
    // Screens of different sizes are refused at once: no PNG is written, and those of an earlier
    // run stay.
    if (shown.width() != expected.width() || shown.height() != expected.height())
        return "a screen of " + std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + " instead of "
            + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    Screen diff(expected.width(), expected.height());
    size_t differing = 0;
    std::string first;
    for (int32_t y = 0; y < int32_t(expected.height()); ++y) {
        for (int32_t x = 0; x < int32_t(expected.width()); ++x) {
            uint32_t const want = expected.at(x, y);
            uint32_t const got = shown.at(x, y);
            if (got == want) {
                // Equal pixels are dimmed to a quarter: 0xC03030 becomes 0x300C0C. The mask
                // removes the bits that the shift carries into the next channel; 0x010000 would
                // otherwise show up as 0x40 in green.
                diff.set(x, y, (want >> 2) & 0x3F3F3F);
                continue;
            }
            diff.set(x, y, 0xFF0000);
            // The scan goes line by line, so this is the leftmost differing pixel of the topmost
            // differing line.
            if (differing++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is %06X instead of %06X", x, y, got, want);
                first = text;
            }
        }
    }
    // A match removes the pictures of an earlier mismatch, so those found later belong to a real
    // difference.
    if (differing == 0) {
        for (std::string const& path : { actualPath, expectedPath, diffPath })
            unlink(path.c_str());
        return std::string();
    }
    std::string error;
    bool const written = shown.writePng(actualPath, error) && expected.writePng(expectedPath, error)
        && diff.writePng(diffPath, error);
    // With a null buffer getcwd allocates the text itself, hence the free, which also accepts
    // null.
    char const* const cwd = getcwd(nullptr, 0);
    std::string const where = cwd ? std::string(cwd) : std::string(".");
    std::free(const_cast<char*>(cwd));
    return std::to_string(differing) + " pixels differ, the first " + first
        + (written ? "; see " + name + "-{actual,expected,diff}.png in " + where : "; " + error);
}

std::string compareWithFile(std::string const& name, Screen const& shown, std::string const& expectedPng)
{
    char const* const update = std::getenv("KORVANE_UPDATE_EXPECTED");
    std::string error;
    // Only the exact value "1" updates. The run then goes on to read the file back and compare,
    // which also proves that the PNG kept every pixel.
    if (update && std::string(update) == "1") {
        if (!shown.writePng(expectedPng, error))
            return error;
        std::printf("wrote the expected screen %s: look at it before keeping it\n", expectedPng.c_str());
    }
    Screen expected;
    if (!Screen::readPng(expectedPng, &expected, error))
        return error + " (KORVANE_UPDATE_EXPECTED=1 writes it from the screen shown)";
    return compare(name, shown, expected);
}

Screen shown(TestViewer& viewer)
{
    return Screen::fromBgra(viewer.frame(screenWidth, screenHeight), screenWidth, screenHeight);
}

// Each round fetches a whole new frame. One that could not be read reaches the test as black, so
// the test should look for something that black does not satisfy.
bool screenShows(TestViewer& viewer, std::function<bool(Screen const&)> const& test, int seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HostProgram::timeLimit(seconds));
    while (std::chrono::steady_clock::now() < deadline) {
        if (test(shown(viewer)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void drawPointer(Screen& screen, int32_t x, int32_t y, uint32_t shape)
{
    // Goes through set(), so a pointer near the edge is cut off at the screen.
    composePointer(shape, x, y, [&](int32_t px, int32_t py, uint32_t rgb) { screen.set(px, py, rgb); });
}

// The first step lies one pixel to the left, so x has to be at least 1.
bool click(TestViewer& viewer, int32_t x, int32_t y)
{
    using namespace ViewerProtocol;
    bool sent = true;
    for (Pointer const& step :
         { Pointer { pointerType, uint32_t(x - 1), uint32_t(y), 0 },
           Pointer { pointerType, uint32_t(x), uint32_t(y), 0 }, Pointer { pointerType, uint32_t(x), uint32_t(y), 1 },
           Pointer { pointerType, uint32_t(x), uint32_t(y), 0 } })
        sent = viewer.send(step) && sent;
    return sent;
}

}
