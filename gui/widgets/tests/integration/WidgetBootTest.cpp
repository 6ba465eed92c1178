// The widget library in the booted system: widgetcheck.exe links it, so the
// library's entry runs while the program starts and loads "default.fnt" and,
// through the project's "window.ini" and "flattheme.ini", the theme plug-in
// flattheme.dll. The program prints what it found.
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writePacket(std::string const& path, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osinifile.dll",
                               "osgeometry.dll", "fb32.drv", "gfxserver.exe", "osgraphics.dll", "oswindows.dll",
                               "oslayout.dll", "osfontfile.dll", "guibase.dll", "guiwidgets.dll", "flattheme.dll",
                               "widgetcheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    for (char const* resource : { "display.ini", "autostart.ini", "window.ini", "flattheme.ini" }) {
        std::vector<uint8_t> bytes = readFile(std::string(KORVANE_RESOURCE_DIR "/") + resource);
        if (bytes.empty()) {
            error = std::string("no ") + resource + " in " KORVANE_RESOURCE_DIR;
            return false;
        }
        if (std::string(resource) == "autostart.ini") {
            std::string const client = "[widgetcheck.exe]\r\n";
            bytes.insert(bytes.end(), client.begin(), client.end());
        }
        files.push_back({ resource, bytes });
    }
    std::vector<uint8_t> font = readFile(KORVANE_FONT_DIR "/default.fnt");
    if (font.empty()) {
        error = "no default.fnt in " KORVANE_FONT_DIR;
        return false;
    }
    files.push_back({ "default.fnt", font });
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return true;
}

}

TEST(WidgetBoot, TheLibraryEntryLoadsTheFontAndTheThemePlugin)
{
    std::string const base = "/tmp/guiwidgets-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;

    std::string socket;
    unsigned passed = 0, failed = 0;
    {
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = DisplayBoot::socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    ASSERT_TRUE(closed) << "widgetcheck did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (widgetcheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_EQ(passed, 6u) << log;
}
