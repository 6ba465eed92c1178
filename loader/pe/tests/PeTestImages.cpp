#include "loader/pe/tests/PeTestImages.h"
#include "testsupport/ShellCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::string imageDirectory()
{
    if (char const* directory = std::getenv("KORVANE_IMAGE_DIR"))
        return directory;
    return KORVANE_BUILD_IMAGE_DIR;
}

std::string imagePath(std::string const& name)
{
    return imageDirectory() + "/" + name;
}

std::vector<uint8_t> readImage(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string runObjdump(std::string const& options, std::string const& path)
{
    std::string command = "i686-w64-mingw32-objdump " + options + " " + TestKit::shellQuote(path);
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

uint32_t fileOffsetOf(PeFile const& pe, uint32_t rva)
{
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        PeSection s = pe.section(i);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.copySize())
            return s.rawOffset + (rva - s.virtualAddress);
    }
    ADD_FAILURE() << "rva " << rva << " has no file data";
    return 0;
}
