#include "hostkernel/devices/HostRunReport.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace HostKernel {

namespace {

constexpr int failedRunStatus = 1;

struct Report {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lostOutputs; // output, reason
    std::vector<std::string> failedWork;
};

Report& report()
{
    static auto* instance = new Report(); // lives as long as the host
    return *instance;
}

}

bool writeAll(int descriptor, char const* bytes, size_t count)
{
    while (count > 0) {
        ssize_t const written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

void reportLostOutput(std::string const& output, std::string const& reason)
{
    Report& r = report();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (auto const& lost : r.lostOutputs) {
        if (lost.first == output)
            return;
    }
    r.lostOutputs.emplace_back(output, reason);
    std::fprintf(stderr, "choice: %s: %s; the log is incomplete from here on\n", output.c_str(), reason.c_str());
}

void reportFailedWork(std::string const& line)
{
    Report& r = report();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.failedWork.push_back(line);
}

int endOfRunStatus(int status)
{
    Report& r = report();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (auto const& [output, reason] : r.lostOutputs)
        std::fprintf(stderr, "choice: %s is incomplete (%s)\n", output.c_str(), reason.c_str());
    for (std::string const& line : r.failedWork)
        std::fprintf(stderr, "choice: %s\n", line.c_str());
    std::fflush(stderr);
    bool const failed = !r.lostOutputs.empty() || !r.failedWork.empty();
    return failed && status == 0 ? failedRunStatus : status;
}

void resetRunReport()
{
    Report& r = report();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.lostOutputs.clear();
    r.failedWork.clear();
}

}
