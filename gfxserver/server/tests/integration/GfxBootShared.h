#pragma once

// What the graphics server's boot tests share: the packet with the project's
// "display.ini" and "autostart.ini" (gfxcheck.exe added), and the screen that
// gfxcheck.exe leaves, drawn by ImageMagick from the same description.

#include "gfxserver/server/tests/integration/GfxCheckShared.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "testsupport/ShellCommand.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace GfxBoot {

using namespace GfxCheck;

inline std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writePacket(std::string const& path, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osinifile.dll",
                               "osgeometry.dll", "fb32.drv", "gfxserver.exe", "gfxcheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    std::vector<uint8_t> display = readFile(KORVANE_RESOURCE_DIR "/display.ini");
    std::vector<uint8_t> autostart = readFile(KORVANE_RESOURCE_DIR "/autostart.ini");
    if (display.empty() || autostart.empty()) {
        error = "no display.ini or autostart.ini in " KORVANE_RESOURCE_DIR;
        return false;
    }
    std::string const client = "[gfxcheck.exe]\r\n";
    autostart.insert(autostart.end(), client.begin(), client.end());
    files.push_back({ "display.ini", display });
    files.push_back({ "autostart.ini", autostart });
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return true;
}

inline std::string colour(uint32_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof text, "'#%06X'", pixel & 0xFFFFFF);
    return text;
}

inline std::string rectangle(uint32_t pixel, int32_t left, int32_t top, int32_t width, int32_t height)
{
    return " -fill " + colour(pixel) + " -draw 'rectangle " + std::to_string(left) + "," + std::to_string(top) + " "
        + std::to_string(left + width - 1) + "," + std::to_string(top + height - 1) + "'";
}

// The screen gfxcheck.exe leaves: A as it was before its move (its strip above B
// is covered by no view and keeps its pixels), B with the image, A at its end.
inline std::string expectedDrawing()
{
    std::string draw;
    auto viewA = [&](int32_t left) {
        draw += rectangle(aFrame, left, aTop, aWidth, aHeight);
        draw += rectangle(aContent, left + aInset, aTop + aInset, aWidth - 2 * aInset, aHeight - 2 * aInset);
    };
    viewA(aLeft);
    draw += rectangle(bColour, bLeft, bTop, bWidth, bHeight);
    for (uint32_t y = 0; y < imageSide; ++y) {
        for (uint32_t x = 0; x < imageSide; ++x) {
            if (imageShown(x, y))
                draw += " -fill " + colour(imagePixel(x, y)) + " -draw 'point "
                    + std::to_string(bLeft + imageX + int32_t(x)) + "," + std::to_string(bTop + imageY + int32_t(y))
                    + "'";
        }
    }
    viewA(aLeft + aMove);
    return draw;
}

// The expected screen as 8-bit red, green, blue triples, written as PNG to the path.
inline std::vector<uint8_t> expectedRgb(std::string const& pngPath)
{
    std::string const size = std::to_string(GfxCheck::width) + "x" + std::to_string(GfxCheck::height);
    if (std::system(("convert -size " + size + " xc:black +antialias" + expectedDrawing()
                     + " png:" + TestKit::shellQuote(pngPath))
                        .c_str())
        != 0)
        return std::vector<uint8_t>();
    return DisplayBoot::commandOutput("convert " + TestKit::shellQuote(pngPath) + " -depth 8 rgb:-");
}

}
