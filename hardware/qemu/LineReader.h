#pragma once

// Reads a descriptor (a pipe, a socket) to its end and hands over each line
// without its '\n'; a last line without one is handed over too.

#include <atomic>
#include <cstddef>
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

// The lines of a stream as its bytes come in: each whole line comes out once,
// without its '\n'; the bytes after the last '\n' wait for the rest of their line.
class LineBuffer {
public:
    void append(char const* bytes, size_t count);
    // The next whole line; false while none is complete.
    bool next(std::string& line);
    // The bytes after the last whole line: a line begun and not ended.
    std::string rest() const { return m_bytes.substr(m_start); }

private:
    std::string m_bytes;
    size_t m_start = 0; // where the first line not handed out begins
};

}
