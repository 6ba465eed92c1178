// Copies the used areas of one image file onto another with the used-area copy,
// as the application would copy a drive, and prints the task's counters. Used by
// the benchmarks in bench/; runs the task on the test kernel.
//
//   keenmove_driver [--verify] [--defer] [--sequential] [--noskip] [--direct]
//                   [--buffer BYTES] [--log] SOURCE TARGET
//
// Reading and writing overlap unless --sequential is given; --log sends the task's
// log lines to standard error.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "platform/oslogfile/FileLog.h"
#include "disk/tests/support/CopyDriver.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: keenmove_driver [--verify] [--defer] [--sequential] [--noskip] [--direct]\n"
                         "                       [--buffer BYTES] [--log] SOURCE TARGET\n");
    return 2;
}

}

int main(int argc, char** argv)
{
    bool verify = false;
    bool deferErrors = false;
    bool overlapIo = true;
    bool noSkip = false;
    bool direct = false;
    bool log = false;
    uint32_t bufferBytes = 0x400000;
    std::string paths[2];
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--verify")
            verify = true;
        else if (argument == "--defer")
            deferErrors = true;
        else if (argument == "--sequential")
            overlapIo = false;
        else if (argument == "--noskip")
            noSkip = true;
        else if (argument == "--direct")
            direct = true;
        else if (argument == "--log")
            log = true;
        else if (argument == "--buffer" && i + 1 < argc) {
            if (!CopyDriver::number(argv[++i], bufferBytes) || bufferBytes < 4096)
                return usage();
        } else if (argument.size() > 1 && argument[0] == '-')
            return usage();
        else if (pathCount < 2)
            paths[pathCount++] = argument;
        else
            return usage();
    }
    if (pathCount != 2)
        return usage();

    FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    // The task opens its log file itself: with -log its lines go to stderr instead.
    if (log)
        FileLog::setFactory([](Ref<String>, bool, uint32_t) { return Ref<OutStrm>(new CopyDriver::ErrorOutStrm()); });
    else
        Log::instance()->setLevel(0);

    Ref<ImageFileBlockDev> source;
    Ref<ImageFileBlockDev> target;
    if (!CopyDriver::openImages("keenmove_driver", paths, direct, source, target))
        return 1;
    Ref<CopyTask> task = KeenmoveTask::create(source, target, bufferBytes, deferErrors, verify, overlapIo, false, noSkip);
    if (!task)
        return 1;
    auto const began = std::chrono::steady_clock::now();
    task->start();
    while (!task->isFinished())
        ::usleep(2000);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("blocks %u read-errors %u write-errors %u verify-errors %u verify-read-errors %u seconds %.3f\n",
                task->getTotalBlocks(), task->getReadErrors(), task->getTotalWriteErrors(),
                task->getTotalVerifyErrors(), task->getTotalVerifyReadErrors(), seconds);
    bool const clean = task->getReadErrors() == 0 && task->getTotalWriteErrors() == 0
        && task->getTotalVerifyErrors() == 0;
    return clean ? 0 : 3;
}
