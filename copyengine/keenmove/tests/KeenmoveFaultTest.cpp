// Used-area copies through devices that fail: unreadable and unwritable blocks in
// the copy pass, retried at once in smaller pieces or deferred to the retry pass,
// and blocks that cannot be read back in the verify pass.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Buffers of 16 KiB: copy and verify chunks of 32 blocks.
constexpr uint32_t bufferBytes = 16384;
constexpr uint32_t chunk = 32;
constexpr uint32_t diskBlocks = 4096;

using kmtest::jobOptions;
using kmtest::On;
using kmtest::patternDisk;

bool isZero(uint8_t const* bytes)
{
    for (uint32_t i = 0; i < 512; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool runToEnd(KeenmoveJob& job)
{
    return kmtest::runToEnd(job, std::chrono::seconds(60));
}

struct Faults {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t times = FaultyBlockDev::always;
};

struct FaultCase {
    char const* name;
    bool deferErrors;
    Faults sourceReads;
    Faults targetWrites;
    Faults targetReads; // only the verify pass reads the target
    uint32_t readErrors;
    uint32_t writeErrors;
    uint32_t verifyErrors;
    uint32_t verifyReadErrors;
    std::vector<uint32_t> zeroed; // target blocks that hold zeros instead of the source's
    uint32_t deferredRanges; // with deferErrors
};

constexpr uint32_t always = FaultyBlockDev::always;

// Block 1000 lies at 8 in the chunk [992, 1024); 3005 at 29 in [2976, 3008).
FaultCase const faultCases[] = {
    // The chunk counts as read errors; the block that stays unreadable is written as
    // zeros. Verifying, the source delivers 8 of the chunk and the target 32: 24 count.
    { "UnreadableSourceBlock", false, { 1000, 1, always }, {}, {}, chunk, 0, 24, 24, { 1000 }, 0 },
    { "UnreadableSourceBlockDeferred", true, { 1000, 1, always }, {}, {}, chunk, 0, 24, 24, { 1000 }, 1 },
    // A read that fails once is copied whole by the retry.
    { "SourceBlockFailingOnce", false, { 1000, 1, 1 }, {}, {}, chunk, 0, 0, 0, {}, 0 },
    { "SourceBlockFailingOnceDeferred", true, { 1000, 1, 1 }, {}, {}, chunk, 0, 0, 0, {}, 1 },
    { "TargetBlockFailingOnce", false, {}, { 2000, 1, 1 }, {}, 0, chunk, 0, 0, {}, 0 },
    { "TargetBlockFailingOnceDeferred", true, {}, { 2000, 1, 1 }, {}, 0, chunk, 0, 0, {}, 1 },
    // A block that cannot be written stays as it was and differs when verified.
    { "UnwritableTargetBlockDeferred", true, {}, { 2000, 1, always }, {}, 0, chunk, 1, 0, { 2000 }, 1 },
    // The target reads 3 blocks fewer than the source: 3 count; the block is read
    // again a few times and passed by.
    { "TargetBlockUnreadableWhenVerifying", false, {}, {}, { 3005, 1, always }, 0, 0, 3, 3, {}, 0 },
    // Unreadable on both sides: no difference in the counts, so the block counts once
    // when given up.
    { "BlockUnreadableOnBothSides", false, { 3000, 1, always }, {}, { 3000, 1, always }, chunk, 0, 1, 1, { 3000 }, 0 },
    // A read failure and a write failure of the same chunk make one deferred range.
    { "ReadAndWriteFailureOfOneChunk", true, { 1000, 1, 1 }, { 1000, 1, 1 }, {}, chunk, chunk, 0, 0, {}, 1 },
};

class KeenmoveFaultTest : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {
protected:
    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    void TearDown() override { Log::instance()->setLevel(Log::defaultMaxLevel); }
};

TEST_P(KeenmoveFaultTest, CountsAndRepairsWhatFails)
{
    FaultCase const& c = std::get<0>(GetParam());
    bool const overlapIo = std::get<1>(GetParam());
    Ref<MemoryBlockDev> sourceDisk = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> targetDisk = MemoryBlockDev::create(diskBlocks);
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(sourceDisk);
    Ref<FaultyBlockDev> target = FaultyBlockDev::create(targetDisk);
    if (c.sourceReads.count)
        source->failReads(c.sourceReads.first, c.sourceReads.count, c.sourceReads.times);
    if (c.targetWrites.count)
        target->failWrites(c.targetWrites.first, c.targetWrites.count, c.targetWrites.times);
    if (c.targetReads.count)
        target->failReads(c.targetReads.first, c.targetReads.count, c.targetReads.times);

    KeenmoveOptions options = jobOptions(bufferBytes, On::verify);
    options.deferErrors = c.deferErrors;
    options.overlapIo = overlapIo;
    Ref<KeenmoveJob> job = KeenmoveJob::create(source, target, options);
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->plannedBlocks(), diskBlocks);
    EXPECT_EQ(job->getReadErrors(), c.readErrors);
    EXPECT_EQ(job->getTotalWriteErrors(), c.writeErrors);
    EXPECT_EQ(job->getTotalVerifyErrors(), c.verifyErrors);
    EXPECT_EQ(job->getTotalVerifyReadErrors(), c.verifyReadErrors);
    EXPECT_EQ(job->deferredRanges().count(), c.deferredRanges);
    EXPECT_TRUE(job->isVerified());
    EXPECT_FALSE(source->isAttached());
    EXPECT_FALSE(target->isAttached());

    for (uint32_t b = 0; b < diskBlocks; ++b) {
        bool const zeroed = std::find(c.zeroed.begin(), c.zeroed.end(), b) != c.zeroed.end();
        if (zeroed) {
            EXPECT_TRUE(isZero(targetDisk->block(b))) << "block " << b;
        } else {
            ASSERT_EQ(std::memcmp(targetDisk->block(b), sourceDisk->block(b), 512), 0) << "block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, KeenmoveFaultTest,
                         ::testing::Combine(::testing::ValuesIn(faultCases), ::testing::Bool()),
                         [](::testing::TestParamInfo<std::tuple<FaultCase, bool>> const& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "Overlapped" : "OneAfterTheOther");
                         });

class KeenmoveDeferredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    void TearDown() override { Log::instance()->setLevel(Log::defaultMaxLevel); }
};

// With a larger target and resize, a last partition that holds no file system
// the engine grows keeps its entry: the space after it goes where it was, the
// failed blocks on either side of the entry's end are retried in place as one
// area, and the task says why nothing grew.
TEST_F(KeenmoveDeferredTest, AnUnknownLastPartitionKeepsItsEntryAndTheSpaceAfterIt)
{
    Ref<MemoryBlockDev> sourceDisk = patternDisk(diskBlocks);
    std::memset(sourceDisk->block(0), 0, 512);
    putEntry(*sourceDisk, 0, 0, rawEntry(0x83, 64, 2048 - 64));
    sign(*sourceDisk, 0);
    Ref<MemoryBlockDev> targetDisk = MemoryBlockDev::create(2 * diskBlocks);
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(sourceDisk);
    source->failReads(2047, 1, 1);
    source->failReads(2048, 1, 1);

    Ref<KeenmoveJob> job = KeenmoveJob::create(
        source, targetDisk, jobOptions(bufferBytes, On::deferErrors | On::verify | On::overlapIo | On::resize));
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->getGrowthDeclined(), GrowthDeclined::fileSystemNotGrown);
    ASSERT_EQ(job->deferredRanges().count(), 1u);
    BadRangeList::Range const failed = job->deferredRanges().get(0);
    EXPECT_EQ(failed.first, 2016u);
    EXPECT_GT(failed.last, 2048u);
    EXPECT_EQ(job->targetDeltas().delta(failed.tag, 0), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    for (uint32_t b = 0; b < diskBlocks; ++b)
        ASSERT_EQ(std::memcmp(targetDisk->block(b), sourceDisk->block(b), 512), 0) << "block " << b;
    for (uint32_t b = diskBlocks; b < 2 * diskBlocks; ++b)
        ASSERT_TRUE(isZero(targetDisk->block(b))) << "block " << b;
}

// Ranges of the plan that follow each other and land at the same place on the
// target are read in whole chunks across their borders: the table block, two
// partitions copied whole and the space after them are 4096 blocks in 128 chunks.
using KeenmoveChunkTest = KeenmoveDeferredTest;

TEST_F(KeenmoveChunkTest, RangesThatFollowEachOtherAreReadInWholeChunks)
{
    Ref<MemoryBlockDev> sourceDisk = patternDisk(diskBlocks);
    std::memset(sourceDisk->block(0), 0, 512);
    putEntry(*sourceDisk, 0, 0, rawEntry(0x83, 1, 100));
    putEntry(*sourceDisk, 0, 1, rawEntry(0x83, 101, 200));
    sign(*sourceDisk, 0);
    Ref<MemoryBlockDev> targetDisk = MemoryBlockDev::create(diskBlocks);
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(sourceDisk);

    Ref<KeenmoveJob> job = KeenmoveJob::create(source, targetDisk, jobOptions(bufferBytes, On::overlapIo));
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->plannedRanges().count(), 4u);
    EXPECT_EQ(job->plannedBlocks(), diskBlocks);
    EXPECT_EQ(job->getBlocksDone(), diskBlocks);
    EXPECT_EQ(source->counters().sharedReads, diskBlocks / chunk);
    for (uint32_t b = 0; b < diskBlocks; ++b)
        ASSERT_EQ(std::memcmp(targetDisk->block(b), sourceDisk->block(b), 512), 0) << "block " << b;
}

}
