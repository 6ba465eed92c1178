#pragma once

// What the display's boot tests share: the packet with videocheck.exe, the lines
// it prints, the socket path the host logs, and the screen compared with the
// pixels the program draws.

#include "hostkernel/display/tests/boot/VideoCheckShared.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace DisplayBoot {

// The packet file with videocheck.exe started by the loader; empty on failure (with error).
inline bool writePacket(std::string const& path, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image :
         { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "videocheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        if (bytes.empty()) {
            error = "no image " + imagePath(image);
            return false;
        }
        files.push_back({ image, bytes });
    }
    std::string const ini = "[videocheck.exe]\r\n";
    files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return true;
}

// The lines videocheck.exe printed after "videocheck: ok " that start with the prefix.
inline std::vector<std::string> programLines(std::string const& log, std::string const& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string const mark = "videocheck: ok " + prefix;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t const at = line.find(mark);
        if (at != std::string::npos)
            lines.push_back(line.substr(at + 15));
    }
    return lines;
}

inline bool drawn(std::string const& log)
{
    return !programLines(log, "drawn").empty();
}

// The socket path the host wrote into its log, empty while there is none.
inline std::string socketPath(std::string const& log)
{
    std::string const mark = "viewer socket ";
    size_t const at = log.find(mark);
    if (at == std::string::npos)
        return std::string();
    size_t const end = log.find('\n', at);
    if (end == std::string::npos)
        return std::string();
    std::string path = log.substr(at + mark.size(), end - at - mark.size());
    if (!path.empty() && path.back() == '\r')
        path.pop_back();
    return path;
}

// The screen as 8-bit red, green, blue triples, line after line.
inline std::vector<uint8_t> expectedRgb()
{
    std::vector<uint8_t> rgb;
    rgb.reserve(VideoCheck::width * VideoCheck::height * 3);
    for (uint32_t y = 0; y < VideoCheck::height; ++y) {
        for (uint32_t x = 0; x < VideoCheck::width; ++x) {
            uint32_t const pixel = VideoCheck::shownPixel(x, y);
            rgb.push_back(uint8_t(pixel >> 16));
            rgb.push_back(uint8_t(pixel >> 8));
            rgb.push_back(uint8_t(pixel));
        }
    }
    return rgb;
}

// The first pixel where two screens differ, as text; empty when they are equal.
inline std::string firstDifference(std::vector<uint8_t> const& got, std::vector<uint8_t> const& expected)
{
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            size_t const pixel = i / 3;
            char text[96];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu) channel %zu: %u instead of %u",
                          pixel % VideoCheck::width, pixel / VideoCheck::width, i % 3, got[i], expected[i]);
            return text;
        }
    }
    return std::string();
}

// A command's standard output, read whole.
inline std::vector<uint8_t> commandOutput(std::string const& command)
{
    std::vector<uint8_t> bytes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return bytes;
    uint8_t buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    pclose(pipe);
    return bytes;
}

// A command's standard output as text, without the line end.
inline std::string commandText(std::string const& command)
{
    std::vector<uint8_t> const bytes = commandOutput(command);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}
