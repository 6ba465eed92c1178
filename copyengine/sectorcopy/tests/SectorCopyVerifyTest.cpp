#include "copyengine/sectorcopy/SectorCopyJob.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t totalBlocks = 1000; // 15 chunks of 64 and a short one

class SectorCopyVerifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        stdIoStart();
        StdIO::stdOut(CaptureOutStrm::create());
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), totalBlocks));
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
    }

    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }

    Ref<SectorCopyJob> verifiedCopy(SectorCopyMode mode, bool contiguous = false)
    {
        CopySettings settings;
        settings.mode = mode;
        settings.verify = true;
        settings.contiguous = contiguous;
        auto job = makeJob(source, target, settings);
        EXPECT_TRUE(runToEnd(job));
        return job;
    }

    ScratchDir dir;
    Ref<FaultyBlockDev> source;
    Ref<FaultyBlockDev> target;
};

TEST_F(SectorCopyVerifyTest, ACleanCopyVerifies)
{
    for (SectorCopyMode mode : bothModes) {
        for (bool contiguous : { false, true }) {
            auto job = verifiedCopy(mode, contiguous);
            EXPECT_TRUE(job->isVerified()) << mode << contiguous;
            EXPECT_EQ(job->getTotalVerifyErrors(), 0u) << mode << contiguous;
            EXPECT_EQ(job->getTotalVerifyReadErrors(), 0u) << mode << contiguous;
            EXPECT_TRUE(cmpEqual(dir.path("source.img"), dir.path("target.img"))) << mode << contiguous;
        }
    }
}

TEST_F(SectorCopyVerifyTest, BlocksThatWereNotWrittenMismatch)
{
    // Blocks in the middle of a chunk, on both sides of a chunk edge and in the short last chunk.
    target->failWrites(70, 3);
    target->failWrites(127, 2);
    target->failWrites(995, 1);
    for (SectorCopyMode mode : bothModes) {
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        auto job = verifiedCopy(mode);
        EXPECT_EQ(job->getTotalWriteErrors(), 6u) << mode;
        EXPECT_EQ(job->getTotalVerifyErrors(), 6u) << mode;
        EXPECT_EQ(job->getTotalVerifyReadErrors(), 0u) << mode;
    }
}

TEST_F(SectorCopyVerifyTest, ABlockUnreadableOnOneSideIsAVerifyError)
{
    // The source block is unreadable: copied as zeros, and unreadable again when
    // verifying, even though both buffers hold zeros there.
    source->failReads(300, 1);
    // A target block that reads badly only while verifying (its write went well).
    target->failReads(640, 2);
    for (SectorCopyMode mode : bothModes) {
        auto job = verifiedCopy(mode);
        EXPECT_EQ(job->getReadErrors(), 1u) << mode;
        EXPECT_EQ(job->getTotalVerifyErrors(), 3u) << mode;
        // The target's read failures count as verify read errors only when the
        // worker reads the target itself (not overlapped).
        EXPECT_EQ(job->getTotalVerifyReadErrors(), mode == SectorCopyMode::plain ? 3u : 1u) << mode;
    }
}

}
