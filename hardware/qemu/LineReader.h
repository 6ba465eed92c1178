#pragma once

// Reads a descriptor (a pipe, a socket) to its end and hands over each line
// without its '\n'; a last line without one is handed over too.

#include <atomic>
#include <functional>
#include <string>

namespace HostKernel {

// Reads until the end. With stop given it also ends, within pollMs, once stop is
// set: a writer that never closes its end (a child left holding it) cannot hold the
// reader for good.
void readLines(int descriptor, std::function<void(std::string const&)> const& take,
               std::atomic<bool> const* stop = nullptr);

namespace LineReaderTiming {
constexpr int pollMs = 100;
}

}
