#pragma once

// Image files, devices and a runner for the sector copy tests.

#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// How a test configures the task: small chunks of small units by default.
struct CopySettings : SectorCopyTask::Options {
    CopySettings()
    {
        bufferBytes = 64 * 512;
        unitBlocks = 8;
    }
};

// Both modes, for the tests that run each, and the name of one in messages.
constexpr SectorCopyMode bothModes[] = { SectorCopyMode::plain, SectorCopyMode::overlapped };
inline std::ostream& operator<<(std::ostream& out, SectorCopyMode mode)
{
    return out << (mode == SectorCopyMode::overlapped ? "Rushmove" : "plain");
}

// The bytes of block b in the source images: never a zero byte, different per block.
void sourceBlock(uint32_t block, uint8_t* bytes);
// Writes an image of `blocks` blocks, each filled by sourceBlock or with `fill`.
bool writePatternImage(std::string const& path, uint32_t blocks);
bool writeFilledImage(std::string const& path, uint32_t blocks, uint8_t fill);
std::vector<uint8_t> readWholeFile(std::string const& path);
// True when `cmp -s` finds the files equal.
bool cmpEqual(std::string const& a, std::string const& b);

// Starts the job and waits until it has finished; false after the time limit.
bool runToEnd(Ref<SectorCopyJob> const& job, uint32_t limitMs = 60000);
// Polls until the condition holds; false after the time limit.
template <class Condition> bool waitFor(Condition condition, uint32_t limitMs = 20000);

Ref<SectorCopyJob> makeJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target, CopySettings const& settings);
// Configures the job with the settings, field by field.
void configureJob(SectorCopyTask& job, SectorCopyTask::Options const& settings);

#include <chrono>
#include <thread>

template <class Condition> bool waitFor(Condition condition, uint32_t limitMs)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
