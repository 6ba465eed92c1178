#include "hardware/qemu/LineReader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace HostKernel {

void readLines(int descriptor, std::function<void(std::string const&)> const& take, std::atomic<bool> const* stop)
{
    std::string pending;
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
        pending.append(buffer, size_t(got));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            take(pending.substr(start, end - start));
        pending.erase(0, start);
    }
    if (!pending.empty())
        take(pending);
}

}
