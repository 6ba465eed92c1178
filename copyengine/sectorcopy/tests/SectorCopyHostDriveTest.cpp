// The sector copy on the host's own drive path (the host's drive as the block
// device the host disk service serves, over the host drive functions), with bad
// blocks that fail there as a disk's do: neither the units read ahead of the copy
// nor the units written several at a time may change what is reported, read or
// written again, counted or zero-filled.
#include "copyengine/sectorcopy/SectorCopyJob.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "platform/oshostdisks/tests/support/ServedDrive.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t totalBlocks = 4096;

class SectorCopyHostDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stdIoStart();
        out = CaptureOutStrm::create();
        StdIO::stdOut(out);
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), totalBlocks));
    }

    void TearDown() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        HostKernel::failDriveReads(0, {});
        HostKernel::failDriveWrites(1, {});
        HostKernel::HostDeviceCatalog::instance().reset();
    }

    // Copies the source onto a target of 0x5A blocks in every mode, the source's
    // blocks in unreadable failing to read and the target's in unwritable failing to
    // write; then checks the counts and the target: zeros for the unreadable blocks,
    // 0x5A left for the unwritable ones, the source's blocks everywhere else.
    void copyEveryWay(std::vector<uint64_t> const& unreadable, std::vector<uint64_t> const& unwritable);

    HostedKernel hosted;
    ScratchDir dir;
    Ref<CaptureOutStrm> out;
};

}

void SectorCopyHostDriveTest::copyEveryWay(std::vector<uint64_t> const& unreadable,
                                           std::vector<uint64_t> const& unwritable)
{
    for (uint32_t variant = 0; variant < 8; ++variant) {
        CopySettings settings;
        settings.carefetch = variant & 1;
        settings.mode = (variant >> 1) & 1 ? SectorCopyMode::overlapped : SectorCopyMode::plain;
        settings.contiguous = variant & 4;
        settings.unitBlocks = 256;
        settings.bufferBytes = 4 * 256 * 512;
        std::string const what = std::string(settings.carefetch ? "Carefetch" : "plain")
            + (settings.mode == SectorCopyMode::overlapped ? ", Rushmove" : "")
            + (settings.contiguous ? ", contiguous" : "");
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        HostKernel::HostDeviceCatalog::instance().configure({ dir.path("source.img"), dir.path("target.img") }, {},
                                                            false);
        HostKernel::failDriveReads(0, unreadable);
        HostKernel::failDriveWrites(1, unwritable);
        HostDriveCalls calls;
        ASSERT_TRUE(calls.load());
        {
            Ref<W32BlockDevice> sourceDrive = W32BlockDevice::open(calls, 0);
            Ref<W32BlockDevice> targetDrive = W32BlockDevice::open(calls, 1);
            ASSERT_TRUE(sourceDrive && targetDrive) << what;
            Ref<BlockDev> source = ServedDrive::create(sourceDrive);
            Ref<BlockDev> target = ServedDrive::create(targetDrive);
            auto job = makeJob(source, target, settings);
            ASSERT_TRUE(runToEnd(job)) << what;
            EXPECT_EQ(job->getReadErrors(), unreadable.size()) << what;
            EXPECT_EQ(job->zeroedBlocks(), unreadable.size()) << what;
            EXPECT_EQ(job->getTotalWriteErrors(), unwritable.size()) << what;
            EXPECT_TRUE(job->isCopyDone()) << what;
        }
        HostKernel::HostDeviceCatalog::instance().reset();

        std::vector<uint8_t> const copied = readWholeFile(dir.path("target.img"));
        ASSERT_EQ(copied.size(), size_t(totalBlocks) * 512) << what;
        std::vector<uint8_t> expected(512);
        uint32_t wrong = 0;
        for (uint32_t block = 0; block < totalBlocks; ++block) {
            if (std::count(unwritable.begin(), unwritable.end(), block))
                std::fill(expected.begin(), expected.end(), 0x5A);
            else if (std::count(unreadable.begin(), unreadable.end(), block))
                std::fill(expected.begin(), expected.end(), 0);
            else
                sourceBlock(block, expected.data());
            if (!std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512) && wrong++ < 5)
                ADD_FAILURE() << what << ": block " << block;
        }
    }
}

TEST_F(SectorCopyHostDriveTest, BadBlocksInsideUnitsReadAheadAreCountedAndZeroFilledAsBefore)
{
    // In the middle of a run of units, at a unit's end, two across units, the last block.
    copyEveryWay({ 1000, 1535, 2559, 2560, 4095 }, {});
}

TEST_F(SectorCopyHostDriveTest, BlocksThatFailToWriteInsideAChunkWrittenAtOnceAreCountedAndWrittenAround)
{
    // A chunk's first block, inside a unit in the middle of a chunk, two across
    // units, the last block; with unreadable blocks in the same chunks.
    copyEveryWay({ 1000, 3000 }, { 0, 1300, 2559, 2560, 4095 });
}
