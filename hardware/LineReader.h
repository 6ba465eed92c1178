#pragma once

// Reads a descriptor (a pipe, a socket) to its end and hands over each line
// without its '\n'; a last line without one is handed over too.

#include <functional>
#include <string>

namespace HostKernel {

void readLines(int descriptor, std::function<void(std::string const&)> const& take);

}
