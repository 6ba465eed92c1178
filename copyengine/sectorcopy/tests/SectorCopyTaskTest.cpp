#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "copyengine/sectorcopy/WrittenFront.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace {

// Callers reach configure by its slot: mode (a 32-bit word), retries, carefetch,
// verify, bufferBytes, unitBlocks, contiguous, pmemFlag.
static_assert(
    std::is_same_v<decltype(&SectorCopyTask::configure),
                   void (SectorCopyTask::*)(SectorCopyMode, uint32_t, bool, bool, uint32_t, uint32_t, bool, bool)>);
static_assert(std::is_same_v<std::underlying_type_t<SectorCopyMode>, uint32_t>);

class SectorCopyTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        stdIoStart();
        out = CaptureOutStrm::create();
        StdIO::stdOut(out);
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), 1000));
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), 800, 0x5A));
        source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
        job = SectorCopyJob::create(source, target);
        ASSERT_TRUE(job);
    }

    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }

    ScratchDir dir;
    Ref<CaptureOutStrm> out;
    Ref<FaultyBlockDev> source;
    Ref<FaultyBlockDev> target;
    Ref<SectorCopyJob> job;
};

TEST_F(SectorCopyTaskTest, ConfigureRoundsTheBufferToWholeUnits)
{
    struct Case {
        uint32_t bufferBytes, unitBlocks, wantBytes, wantUnit;
    } const cases[] = {
        { 5000, 8, 4096, 8 },
        { 100, 8, 4096, 8 },
        { 0x400000, 256, 0x400000, 256 },
        { 0x400000, 0, 0x100000, 128 },
        { 0x400000, 0x800001, 0x100000, 128 }, // a unit past 4 GiB does not wrap to a tiny one
    };
    for (Case const& c : cases) {
        SectorCopyTask::Options options;
        options.mode = SectorCopyMode::overlapped;
        options.bufferBytes = c.bufferBytes;
        options.unitBlocks = c.unitBlocks;
        configureJob(*job, options);
        EXPECT_EQ(job->getBufferBytes(), c.wantBytes) << c.bufferBytes << " " << c.unitBlocks;
        EXPECT_EQ(job->getBufferBlocks(), c.wantUnit) << c.bufferBytes << " " << c.unitBlocks;
        EXPECT_EQ(job->mode(), SectorCopyMode::overlapped);
    }
}

TEST_F(SectorCopyTaskTest, TheBadChunkMapHasABitPerChunk)
{
    struct Case {
        uint32_t chunkBlocks, total, lastChunkBlock;
    } const cases[] = { { 8, 64, 63 }, { 8, 65, 64 }, { 128, 1, 0 }, { 1, 1000, 999 } };
    for (Case const& c : cases) {
        job->initBadMap(c.chunkBlocks, c.total);
        EXPECT_FALSE(job->isBad(c.lastChunkBlock));
        job->markBad(c.lastChunkBlock);
        EXPECT_TRUE(job->isBad(c.lastChunkBlock - c.lastChunkBlock % c.chunkBlocks));
        if (c.lastChunkBlock >= c.chunkBlocks) {
            EXPECT_FALSE(job->isBad(c.lastChunkBlock - c.chunkBlocks));
        }
        // Blocks past the map are never bad and never written.
        job->markBad(0xFFFFFFFFu);
        EXPECT_FALSE(job->isBad(0xFFFFFFFFu));
    }
}

TEST_F(SectorCopyTaskTest, AnswersBeforeAndAfterTheJob)
{
    CopySettings settings;
    settings.verify = true;
    configureJob(*job, settings);
    EXPECT_EQ(job->getStatus(), CopyStatus::Done);
    EXPECT_FALSE(job->isFinished());
    EXPECT_FALSE(job->isCopyDone());
    EXPECT_FALSE(job->isVerified());
    EXPECT_TRUE(job->getVerify());
    EXPECT_EQ(job->getErrorCode(), 0u);

    ASSERT_TRUE(runToEnd(job));
    // The smaller device sets the total.
    EXPECT_EQ(job->getTotalBlocks(), 800u);
    EXPECT_EQ(job->getBlocksDone(), 800u);
    EXPECT_EQ(job->getStatus(), CopyStatus::Verifying);
    EXPECT_TRUE(job->isCopyDone());
    EXPECT_TRUE(job->isVerified());
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    // One target: every index answers the totals.
    EXPECT_EQ(job->getWriteErrors(5), job->getTotalWriteErrors());
    EXPECT_EQ(job->getVerifyErrors(3), job->getTotalVerifyErrors());
    EXPECT_EQ(job->getVerifyReadErrors(9), job->getTotalVerifyReadErrors());
    EXPECT_EQ(source->counters().blocksRead, 1600u);
    EXPECT_EQ(target->counters().blocksWritten, 800u);
    EXPECT_EQ(out->text(), "Carefetch is off\r\n");
    auto copied = readWholeFile(dir.path("target.img"));
    auto original = readWholeFile(dir.path("source.img"));
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), original.begin()));

    // The job runs once.
    job->start();
    EXPECT_EQ(target->counters().blocksWritten, 800u);
}

TEST_F(SectorCopyTaskTest, ContiguousMemoryIsAttachedForTheJobOnly)
{
    SectorCopyTask::Options options;
    options.mode = SectorCopyMode::overlapped;
    options.carefetch = true;
    options.verify = true;
    options.unitBlocks = 256;
    options.contiguous = true;
    configureJob(*job, options);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_EQ(job->getBufferBytes(), 0x20000u);
    auto reads = source->counters();
    EXPECT_EQ(reads.sharedReads, reads.reads);
    EXPECT_GT(reads.sharedReads, 0u);
    EXPECT_EQ(target->counters().sharedWrites, target->counters().writes);
    EXPECT_FALSE(source->isAttached());
    EXPECT_FALSE(target->isAttached());
    auto copied = readWholeFile(dir.path("target.img"));
    auto original = readWholeFile(dir.path("source.img"));
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), original.begin()));
    EXPECT_EQ(out->text(), "Carefetch is on\r\n");
}

TEST_F(SectorCopyTaskTest, CancelWithoutPauseLeavesASignalForTheNextPause)
{
    job->cancel();
    EXPECT_TRUE(job->isCancelled());
    // The left signal lets a later pause through at once, and the pass stops.
    job->pause();
    EXPECT_TRUE(job->checkPause());
    EXPECT_FALSE(job->checkPause());
    job->wake();
}

TEST_F(SectorCopyTaskTest, ACancelledJobStopsAfterItsFirstChunk)
{
    CopySettings settings;
    settings.carefetch = true;
    settings.verify = true;
    configureJob(*job, settings);
    job->cancel();
    ASSERT_TRUE(runToEnd(job));
    EXPECT_EQ(target->counters().blocksWritten, 0u);
    EXPECT_EQ(source->counters().blocksRead, 64u);
    EXPECT_TRUE(job->isCopyDone());
    EXPECT_FALSE(job->getStatus() == CopyStatus::Verifying);
}

TEST_F(SectorCopyTaskTest, OtherBlockSizesAreRefusedWithoutATransfer)
{
    // The passes move 512-byte blocks only.
    auto wide = MemoryBlockDev::create(100, 4096);
    auto refused = SectorCopyJob::create(source, wide);
    CopySettings settings;
    settings.mode = SectorCopyMode::overlapped;
    configureJob(*refused, settings);
    ASSERT_TRUE(runToEnd(refused));
    EXPECT_TRUE(wide->writtenBlocks().empty());
    EXPECT_EQ(source->counters().reads, 0u);
    EXPECT_EQ(refused->getReadErrors(), 100u);
    EXPECT_FALSE(refused->isCopyDone());
    EXPECT_NE(out->text().find("512-byte blocks"), std::string::npos);
}

}

// A lane that stalls on one chunk while the others run far ahead: once the stalled
// chunk is written the front passes every chunk written ahead of it, however many,
// and it never passes a chunk not written or written in part.
TEST(WrittenFrontTest, TheFrontPassesEveryChunkWrittenAheadOfAStalledOne)
{
    constexpr uint32_t chunk = 64;
    constexpr uint32_t ahead = 3 * WrittenFront::pendingChunks;
    struct Case {
        char const* what;
        uint32_t partChunk; // the chunk written in part (ahead + 2: none)
        uint32_t prefix;
        uint32_t end;
    };
    Case const cases[] = {
        { "all written", ahead + 2, 0, (ahead + 2) * chunk },
        { "one written in part", ahead / 2, 5, (ahead / 2) * chunk + 5 },
        { "the stalled one written in part", 1, 0, chunk },
    };
    FakeKernel::start();
    for (Case const& c : cases) {
        WrittenFront front;
        front.record(0, chunk, chunk);
        for (uint32_t i = 2; i <= ahead + 1; ++i)
            front.record(i * chunk, chunk, i == c.partChunk ? c.prefix : chunk);
        EXPECT_EQ(front.end(), chunk) << c.what;
        front.record(chunk, chunk, c.partChunk == 1 ? c.prefix : chunk);
        EXPECT_EQ(front.end(), c.end) << c.what;
    }
}
