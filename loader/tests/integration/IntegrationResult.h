#pragma once

// The host side of IntegrationCheck: reading the host log and finding the
// programs' closing lines "N passed, N failed" in it.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace IntegrationResult {

inline std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool closingLine(std::string const& log, unsigned& passed, unsigned& failed)
{
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (std::sscanf(line.c_str(), "%u passed, %u failed", &passed, &failed) == 2)
            return true;
    }
    return false;
}

struct Closing {
    unsigned passed;
    unsigned failed;
};

// Every closing line, one for each program that finished.
inline std::vector<Closing> closingLines(std::string const& log)
{
    std::vector<Closing> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        Closing closing;
        if (std::sscanf(line.c_str(), "%u passed, %u failed", &closing.passed, &closing.failed) == 2)
            lines.push_back(closing);
    }
    return lines;
}

}
