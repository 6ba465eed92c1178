#include "hardware/qemu/LineReader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace HostKernel {

void LineBuffer::append(char const* bytes, size_t count)
{
    m_bytes.erase(0, m_start);
    m_start = 0;
    m_bytes.append(bytes, count);
}

bool LineBuffer::next(std::string& line)
{
    size_t const end = m_bytes.find('\n', m_start);
    if (end == std::string::npos)
        return false;
    line.assign(m_bytes, m_start, end - m_start);
    m_start = end + 1;
    return true;
}

void readLines(int descriptor, std::function<void(std::string const&)> const& take, std::atomic<bool> const* stop)
{
    LineBuffer lines;
    char buffer[4096];
    for (;;) {
        if (stop) {
            if (stop->load())
                break;
            pollfd waiting { descriptor, POLLIN, 0 };
            int const ready = poll(&waiting, 1, LineReaderTiming::pollMs);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
        }
        ssize_t const got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        lines.append(buffer, size_t(got));
        for (std::string line; lines.next(line);)
            take(line);
    }
    std::string const rest = lines.rest();
    if (!rest.empty())
        take(rest);
}

}
