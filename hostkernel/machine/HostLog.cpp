#include "hostkernel/machine/HostLog.h"

#include "hostkernel/posix/HostThread.h"

#include <cstdio>
#include <mutex>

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
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(logLock());
    if (logFile)
        std::fclose(logFile);
    logFile = std::fopen(path, "we");
    return logFile != nullptr;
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
