// Copies the used areas of one image file onto others with the used-area copy,
// as the application would copy a drive, and prints the task's counters. Used by
// the benchmarks in bench/; runs the task on the test kernel.
//
//   keenmove_driver [--verify] [--defer] [--sequential] [--noskip] [--direct]
//                   [--resize] [--buffer BYTES] [--log] [--multi] SOURCE TARGET [TARGET...]
//   keenmove_driver --plan [--direct] [--log] SOURCE
//
// --plan only plans the copy of SOURCE, as an image of it is planned too: every
// file system probed (for NTFS the walk of its master file table) and every used
// run walked, timed; it prints the blocks and runs planned.
// Reading and writing overlap unless --sequential is given; --log sends the task's
// log lines to standard error; --resize grows the last partition on a larger
// target. Several targets, or --multi, take the task to several targets. Exits 0
// after a clean copy, 3 when the task counted errors, left blocks out (a target
// too small) or refused, 4 when it declined the growth asked for (the reason on
// standard error), 1 or 2 when it could not run.

#include "copyengine/Log.h"
#include "copyengine/image/ImageStreamPlan.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/MultiKeenmoveTask.h"
#include "disk/tests/support/CopyDriver.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: keenmove_driver [--verify] [--defer] [--sequential] [--noskip] [--direct]\n"
                 "                       [--resize] [--buffer BYTES] [--log] [--multi] SOURCE TARGET [TARGET...]\n"
                 "       keenmove_driver --plan [--direct] [--log] SOURCE\n");
    return 2;
}

int planOnly(std::string const& path, bool direct)
{
    Ref<BlockDev> source = ImageFileBlockDev::open(path, direct);
    if (!source) {
        std::fprintf(stderr, "keenmove_driver: cannot open %s\n", path.c_str());
        return 1;
    }
    auto const began = std::chrono::steady_clock::now();
    Ref<ImageStreamPlan> plan = ImageStreamPlan::create(source, true);
    if (!plan) {
        std::fprintf(stderr, "keenmove_driver: no plan of %s\n", path.c_str());
        return 1;
    }
    uint64_t blocks = 0;
    uint32_t runs = 0;
    for (uint32_t i = 0; i < plan->count(); ++i) {
        uint32_t run[2];
        while (plan->get(i).map->next(run)) {
            blocks += uint64_t(run[1]) - run[0] + 1;
            ++runs;
        }
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("blocks %llu runs %u seconds %.3f\n", static_cast<unsigned long long>(blocks), runs, seconds);
    return 0;
}

}

int main(int argc, char** argv)
{
    KeenmoveOptions options;
    options.overlapIo = true;
    options.bufferBytes = 0x400000;
    bool direct = false;
    bool log = false;
    bool multi = false;
    bool planned = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--verify")
            options.verify = true;
        else if (argument == "--defer")
            options.deferErrors = true;
        else if (argument == "--sequential")
            options.overlapIo = false;
        else if (argument == "--noskip")
            options.noSkip = true;
        else if (argument == "--direct")
            direct = true;
        else if (argument == "--log")
            log = true;
        else if (argument == "--multi")
            multi = true;
        else if (argument == "--resize")
            options.resize = true;
        else if (argument == "--plan")
            planned = true;
        else if (argument == "--buffer" && i + 1 < argc) {
            if (!CopyDriver::number(argv[++i], options.bufferBytes) || options.bufferBytes < 4096)
                return usage();
        } else if (argument.size() > 1 && argument[0] == '-')
            return usage();
        else
            paths.push_back(argument);
    }
    if (planned ? paths.size() != 1 : paths.size() < 2)
        return usage();
    multi = multi || paths.size() > 2;

    FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    // The task opens its log file itself: with -log its lines go to stderr instead.
    if (log)
        FileLog::setFactory([](Ref<String>, bool, uint32_t) { return Ref<OutStrm>(new CopyDriver::ErrorOutStrm()); });
    else
        Log::instance()->setLevel(0);
    if (planned) {
        // No task opens the log here.
        if (log)
            Log::instance()->setOutput(0, Ref<OutStrm>(new CopyDriver::ErrorOutStrm()));
        return planOnly(paths[0], direct);
    }

    Ref<ImageFileBlockDev> source;
    Ref<ImageFileBlockDev> target;
    std::string const firstTwo[2] = { paths[0], paths[1] };
    if (!CopyDriver::openImages("keenmove_driver", firstTwo, direct, source, target))
        return 1;
    Ref<CopyTask> task;
    if (multi) {
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, target);
        for (size_t i = 2; i < paths.size(); ++i) {
            Ref<BlockDev> more = ImageFileBlockDev::open(paths[i], direct);
            if (!more) {
                std::fprintf(stderr, "keenmove_driver: cannot open %s\n", paths[i].c_str());
                return 1;
            }
            targets->ins(targets->count(), more);
        }
        task = MultiKeenmoveTask::create(source, targets, options.bufferBytes, options.deferErrors, options.verify,
                                         options.overlapIo, options.resize, options.noSkip);
    } else {
        task = KeenmoveTask::create(source, target, options.bufferBytes, options.deferErrors, options.verify,
                                    options.overlapIo, options.resize, options.noSkip);
    }
    if (!task)
        return 1;
    auto const began = std::chrono::steady_clock::now();
    task->start();
    bool const ended = CopyDriver::waitForEnd(*task);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("blocks %u read-errors %u write-errors %u verify-errors %u verify-read-errors %u seconds %.3f\n",
                task->getTotalBlocks(), task->getReadErrors(), task->getTotalWriteErrors(),
                task->getTotalVerifyErrors(), task->getTotalVerifyReadErrors(), seconds);
    if (!ended) {
        std::fprintf(stderr, "keenmove_driver: the task's worker did not let go of the disks\n");
        return 1;
    }
    bool const clean = task->getReadErrors() == 0 && task->getTotalWriteErrors() == 0
        && task->getTotalVerifyErrors() == 0;
    bool const whole = CopyDriver::endedWithoutCode("keenmove_driver", *task);
    if (!clean || !whole)
        return 3;
    uint32_t const declined = task->getGrowthDeclined();
    if (declined != GrowthDeclined::none) {
        std::fprintf(stderr, "keenmove_driver: the growth asked for was declined (reason %u)\n", declined);
        return 4;
    }
    return 0;
}
