#include "hostkernel/machine/HostLog.h"

#include "hostkernel/devices/HostRunReport.h"
#include "hostkernel/posix/HostThread.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

// A line longer than this goes out in pieces.
constexpr size_t longestPending = 4096;

std::mutex& logLock()
{
    static auto* lock = new std::mutex; // lives as long as the host
    return *lock;
}

int logDescriptor = -1;
std::string& logName()
{
    static auto* name = new std::string(); // "log PATH", for the line that says it lost a write
    return *name;
}
std::string& pending()
{
    static auto* text = new std::string();
    return *text;
}

// Writes what is pending (the log lock held). A write that fails, or a log file
// deleted meanwhile, is reported; the later lines are still tried.
void writePending()
{
    std::string& text = pending();
    if (logDescriptor < 0 || text.empty())
        return;
    struct stat status;
    if (!writeAll(logDescriptor, text.data(), text.size()))
        reportLostOutput(logName(), std::strerror(errno == 0 ? EIO : errno));
    else if (fstat(logDescriptor, &status) == 0 && status.st_nlink == 0)
        reportLostOutput(logName(), "the file was deleted");
    text.clear();
}

void closeLog()
{
    writePending();
    if (logDescriptor >= 0)
        close(logDescriptor);
    logDescriptor = -1;
    pending().clear();
}

}

bool hostLogOpen(char const* path)
{
    int const descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    bool const opened = descriptor >= 0 && hostLogUse(descriptor, path);
    if (descriptor >= 0)
        close(descriptor);
    return opened;
}

bool hostLogUse(int descriptor, std::string const& path)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    closeLog();
    int const own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    if (ftruncate(own, 0) != 0 || lseek(own, 0, SEEK_SET) != 0) {
        close(own);
        return false;
    }
    logDescriptor = own;
    logName() = "log " + path;
    return true;
}

void hostLogClose()
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    closeLog();
}

void hostLogFlush()
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    writePending();
}

void hostDebugCharacter(char character)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (logDescriptor < 0)
        return;
    pending() += character;
    if (character == '\n' || pending().size() >= longestPending)
        writePending();
}

}
