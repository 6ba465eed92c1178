// Parses arbitrary bytes as a host path the way the host's file functions do and
// checks that what comes out stays inside a volume: no empty, "." or ".." names
// and no separators left in the relative path's names.
#include "hostkernel/devices/HostPaths.h"

#include <cstdlib>
#include <sstream>
#include <string>

using namespace HostKernel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const name(reinterpret_cast<char const*>(data), size);
    HostPath path;
    if (!parseHostPath(name.c_str(), path))
        return 0;
    if (path.letter >= 26 || path.relative.find('\\') != std::string::npos)
        abort();
    std::istringstream names(path.relative);
    std::string component;
    size_t count = 0;
    while (std::getline(names, component, '/')) {
        if (component.empty() || component == "." || component == "..")
            abort();
        ++count;
    }
    if ((count == 0) != path.last.empty())
        abort();
    std::string const joined = path.parent.empty() ? path.last : path.parent + "/" + path.last;
    if (joined != path.relative)
        abort();
    return 0;
}
