// Copies one image file onto another with the sector copy task, as the
// application would copy a drive, and prints the task's counters. Used by the
// benchmarks in bench/; runs the task on the test kernel.
//
//   sectorcopy_driver [--rushmove] [--carefetch] [--verify] [--direct] [--host]
//                     [--faultmap MAP] [--buffer BYTES] [--unit BLOCKS]
//                     [--retries N] [--contiguous] SOURCE TARGET
//
// Exits 0 after a clean copy, 3 when the task counted errors or left blocks
// out (a target too small), 1 or 2 when it could not run. cpu-copied is what the
// host counted of transfer data that the CPU copied during the copy (host drives
// only).
// --host copies through the host's drive path: both files become host drives
// (opened unbuffered where the medium allows, as the host opens drives) served as
// the host disk service serves them. --faultmap takes a rescue map file:
// every area of it not marked finished fails to read on the source.

#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/CopyDriver.h"
#include "hardware/machine/RescueMap.h"
#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "platform/oshostdisks/tests/support/ServedDrive.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// How long the copy may take before the driver gives up on it.
constexpr uint32_t copyLimitMs = 60 * 60 * 1000;
constexpr uint32_t cancelLimitMs = 10000;

int usage()
{
    std::fprintf(
        stderr,
        "usage: sectorcopy_driver [--rushmove] [--carefetch] [--verify] [--direct] [--host]\n"
        "                         [--faultmap MAP] [--buffer BYTES] [--unit BLOCKS] [--retries N] [--contiguous]\n"
        "                         SOURCE TARGET\n");
    return 2;
}

// The blocks that the map leaves unfinished; false when it is no rescue map.
bool unfinishedOf(std::string const& path, std::vector<BlockRun>& runs)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    auto areas = parseRescueMap(text.str());
    if (!file || !areas)
        return false;
    runs = unfinishedBlocks(*areas);
    return true;
}

// Both files as host drives: 0 the source, 1 the target.
bool openHostDrives(std::string const (&paths)[2], std::vector<BlockRun> const& bad, Ref<BlockDev>& source,
                    Ref<BlockDev>& target)
{
    HostKernel::HostDeviceCatalog::instance().configure({ paths[0], paths[1] }, {}, false);
    std::vector<uint64_t> blocks;
    for (BlockRun const& run : bad) {
        for (uint32_t i = 0; i < run.count; ++i)
            blocks.push_back(uint64_t(run.first) + i);
    }
    HostKernel::failDriveReads(0, blocks);
    static HostDriveCalls calls;
    if (!calls.load())
        return false;
    source = ServedDrive::create(W32BlockDevice::open(calls, 0));
    target = ServedDrive::create(W32BlockDevice::open(calls, 1));
    if (source && target)
        return true;
    std::fprintf(stderr, "sectorcopy_driver: cannot open %s as a host drive\n",
                 !source ? paths[0].c_str() : paths[1].c_str());
    return false;
}

}

int main(int argc, char** argv)
{
    // The copy setup's configuration of the application's sector copy.
    SectorCopyTask::Options settings;
    settings.unitBlocks = 256;
    bool direct = false;
    bool host = false;
    std::string faultMap;
    std::string paths[2];
    int pathCount = 0;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        bool const hasValue = i + 1 < argc;
        if (argument == "--rushmove")
            settings.mode = SectorCopyMode::overlapped;
        else if (argument == "--carefetch")
            settings.carefetch = true;
        else if (argument == "--verify")
            settings.verify = true;
        else if (argument == "--direct")
            direct = true;
        else if (argument == "--host")
            host = true;
        else if (argument == "--contiguous")
            settings.contiguous = true;
        else if (argument == "--faultmap" && hasValue)
            faultMap = argv[++i];
        else if (argument == "--buffer" && hasValue) {
            if (!CopyDriver::number(argv[++i], settings.bufferBytes))
                return usage();
        } else if (argument == "--unit" && hasValue) {
            if (!CopyDriver::number(argv[++i], settings.unitBlocks))
                return usage();
        } else if (argument == "--retries" && hasValue) {
            if (!CopyDriver::number(argv[++i], settings.retries))
                return usage();
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage();
        } else if (pathCount < 2) {
            paths[pathCount++] = argument;
        } else {
            return usage();
        }
    }
    if (pathCount != 2)
        return usage();

    std::unique_ptr<HostedKernel> hosted;
    if (host)
        hosted = std::make_unique<HostedKernel>();
    FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    stdIoStart();
    // The task's log lines go to standard error.
    StdIO::stdOut(Ref<OutStrm>(new CopyDriver::ErrorOutStrm()));

    Ref<ImageFileBlockDev> sourceFile;
    Ref<ImageFileBlockDev> targetFile;
    Ref<BlockDev> source;
    Ref<BlockDev> target;
    if (host) {
        std::vector<BlockRun> bad;
        if (!faultMap.empty() && !unfinishedOf(faultMap, bad)) {
            std::fprintf(stderr, "sectorcopy_driver: %s is not a rescue map\n", faultMap.c_str());
            return 1;
        }
        if (!openHostDrives(paths, bad, source, target))
            return 1;
    } else if (!CopyDriver::openImages("sectorcopy_driver", paths, direct, sourceFile, targetFile)) {
        return 1;
    } else {
        source = sourceFile;
        target = targetFile;
    }
    if (!host && !faultMap.empty()) {
        auto faulty = FaultyBlockDev::create(sourceFile);
        if (!faulty->loadRescueMap(faultMap)) {
            std::fprintf(stderr, "sectorcopy_driver: %s is not a rescue map\n", faultMap.c_str());
            return 1;
        }
        source = faulty;
    }

    Ref<SectorCopyJob> job = SectorCopyJob::create(source, target);
    if (!job)
        return 1;
    job->configure(settings.mode, settings.retries, settings.carefetch, settings.verify, settings.bufferBytes,
                   settings.unitBlocks, settings.contiguous, settings.pmemFlag);
    uint64_t const copiedBefore = HostKernel::copiedBytes();
    auto const began = std::chrono::steady_clock::now();
    job->start();
    // The worker's end wakes this thread: no polling while the copy runs.
    bool const finished = job->waitForWorker(copyLimitMs);
    bool const released = finished && CopyDriver::waitForRelease(*job);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("blocks %u read-errors %u write-errors %u verify-errors %u zeroed %u cpu-copied %llu seconds %.3f\n",
                job->getTotalBlocks(), job->getReadErrors(), job->getTotalWriteErrors(), job->getTotalVerifyErrors(),
                job->zeroedBlocks(), (unsigned long long)(HostKernel::copiedBytes() - copiedBefore), seconds);
    if (!finished) {
        std::fprintf(stderr, "sectorcopy_driver: the copy did not end within %u s\n", unsigned(copyLimitMs / 1000));
        // Stopped rather than left writing while the process ends.
        job->pause();
        job->cancel();
        job->waitForWorker(cancelLimitMs);
        return 1;
    }
    if (!released) {
        std::fprintf(stderr, "sectorcopy_driver: the task's worker did not let go of the disks\n");
        return 1;
    }
    bool const clean = job->getReadErrors() == 0 && job->getTotalWriteErrors() == 0 && job->getTotalVerifyErrors() == 0
        && job->getTotalVerifyReadErrors() == 0;
    bool const whole = CopyDriver::endedWithoutCode("sectorcopy_driver", *job);
    return clean && whole ? 0 : 3;
}
