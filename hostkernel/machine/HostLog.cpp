#include "hostkernel/machine/HostLog.h"

#include "hostkernel/posix/HostThread.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace HostKernel {

namespace {

std::mutex& logLock()
{
    static auto* lock = new std::mutex; // lives as long as the host
    return *lock;
}

FILE* logFile = nullptr;

}

bool hostLogOpen(char const* path)
{
    int const descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    bool const opened = descriptor >= 0 && hostLogUse(descriptor);
    if (descriptor >= 0)
        close(descriptor);
    return opened;
}

bool hostLogUse(int descriptor)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
    int const own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    if (ftruncate(own, 0) != 0 || lseek(own, 0, SEEK_SET) != 0 || !(logFile = fdopen(own, "w"))) {
        close(own);
        return false;
    }
    return true;
}

void hostLogClose()
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
}

void hostLogFlush()
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (logFile)
        std::fflush(logFile);
}

void hostDebugCharacter(char character)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (!logFile)
        return;
    std::fputc(character, logFile);
    if (character == '\n')
        std::fflush(logFile);
}

}
