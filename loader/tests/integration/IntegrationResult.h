#pragma once

// The host side of IntegrationCheck: reading the host log and finding the
// program's closing line "N passed, N failed" in it.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

}
