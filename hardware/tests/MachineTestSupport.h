#pragma once

// What the machine's tests share: a log collector, a scratch directory with
// image files, and running the outside tools that check what the machine shows.

#include "testsupport/ScratchDir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MachineTest {

constexpr uint32_t imageBytes = 8 * 1024 * 1024;
constexpr uint32_t sectorBytes = 512;

inline std::mutex logLock;
inline std::vector<std::string> logLines;

inline void collect(char const* line)
{
    std::lock_guard<std::mutex> hold(logLock);
    logLines.push_back(line);
}

inline std::string logText()
{
    std::lock_guard<std::mutex> hold(logLock);
    std::string text;
    for (std::string const& line : logLines)
        text += line + "\n";
    return text;
}

inline std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string runTool(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

inline bool toolInstalled(char const* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// True once no process has the id (or only its zombie is left); bounded.
inline bool processGone(pid_t pid, int limitSeconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        std::string const stat = readText("/proc/" + std::to_string(pid) + "/stat");
        size_t const close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class MachineDirectory {
public:
    MachineDirectory()
        : m_scratch("korvane-machine-test")
        , m_path(m_scratch.path())
    {
    }
    // An image whose sector n starts with "sector n" and holds the seed after.
    std::string image(std::string const& name, uint8_t seed)
    {
        std::string const path = m_path + "/" + name;
        std::vector<char> bytes(imageBytes);
        for (uint32_t i = 0; i < imageBytes; ++i)
            bytes[i] = char(uint8_t(i * 7 + seed));
        for (uint32_t sector = 0; sector < imageBytes / sectorBytes; ++sector)
            std::snprintf(&bytes[sector * sectorBytes], 16, "sector %u", sector);
        std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
        return path;
    }
    std::string file(std::string const& name, std::string const& text)
    {
        std::string const path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string const& path() const { return m_path; }

private:
    TestKit::ScratchDir m_scratch;
    std::string m_path;
};

}
