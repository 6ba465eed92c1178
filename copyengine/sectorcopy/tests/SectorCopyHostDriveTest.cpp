// The sector copy on the host's own drive path (the host's drive as the block
// device the host disk service serves, over the host drive functions), with bad
// blocks that fail there as a disk's do: the units read ahead of the copy must not change what
// is reported, read again, counted or zero-filled.
#include "copyengine/sectorcopy/SectorCopyJob.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t totalBlocks = 4096;

// The served device as the copy's BlockDev (the tests' BlockDev::create finds only
// test devices).
class ServedDrive final : public BlockDev {
public:
    explicit ServedDrive(Ref<W32BlockDevice> device)
        : m_device(std::move(device))
    {
    }
    uint32_t blockSize() override { return m_device->blockSize(); }
    uint32_t blockCount() override { return m_device->blockCount(); }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t offset) override
    {
        return m_device->readShared(start, count, offset);
    }
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override { return m_device->read(start, count, buffer); }
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t offset) override
    {
        return m_device->writeShared(start, count, offset);
    }
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override
    {
        return m_device->write(start, count, buffer);
    }
    void attach(Ref<PMem> const& memory) override { m_device->attachShared(memory); }
    Ref<String> description0() override { return {}; }
    Ref<String> description1() override { return {}; }
    Ref<String> description2() override { return {}; }
    Ref<String> description3() override { return {}; }
    Ref<String> description4() override { return {}; }
    Ref<String> description5() override { return {}; }
    Ref<String> description6() override { return {}; }
    Ref<String> description7() override { return {}; }
    uint32_t flagMask() override { return 0; }
    uint32_t flags() override { return 0; }
    void setFlags(uint32_t) override {}
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }

private:
    Ref<W32BlockDevice> m_device;
};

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
        HostKernel::HostDeviceCatalog::instance().reset();
    }

    HostedKernel hosted;
    ScratchDir dir;
    Ref<CaptureOutStrm> out;
};

}

TEST_F(SectorCopyHostDriveTest, BadBlocksInsideUnitsReadAheadAreCountedAndZeroFilledAsBefore)
{
    // In the middle of a run of units, at a unit's end, two across units, the last block.
    std::vector<uint64_t> const bad = { 1000, 1535, 2559, 2560, 4095 };
    for (uint32_t variant = 0; variant < 8; ++variant) {
        CopySettings settings;
        settings.carefetch = variant & 1;
        settings.mode = (variant >> 1) & 1;
        settings.contiguous = variant & 4;
        settings.unitBlocks = 256;
        settings.bufferBytes = 4 * 256 * 512;
        std::string const what = std::string(settings.carefetch ? "Carefetch" : "plain")
            + (settings.mode ? ", Rushmove" : "") + (settings.contiguous ? ", contiguous" : "");
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        HostKernel::HostDeviceCatalog::instance().configure({ dir.path("source.img"), dir.path("target.img") }, {},
                                                            false);
        HostKernel::failDriveReads(0, bad);
        HostDriveCalls calls;
        ASSERT_TRUE(calls.load());
        {
            Ref<W32BlockDevice> sourceDrive = W32BlockDevice::open(calls, 0);
            Ref<W32BlockDevice> targetDrive = W32BlockDevice::open(calls, 1);
            ASSERT_TRUE(sourceDrive && targetDrive) << what;
            Ref<BlockDev> source(new ServedDrive(sourceDrive));
            Ref<BlockDev> target(new ServedDrive(targetDrive));
            auto job = makeJob(source, target, settings);
            ASSERT_TRUE(runToEnd(job)) << what;
            EXPECT_EQ(job->getReadErrors(), bad.size()) << what;
            EXPECT_EQ(job->zeroedBlocks(), bad.size()) << what;
            EXPECT_EQ(job->getTotalWriteErrors(), 0u) << what;
            EXPECT_TRUE(job->isCopyDone()) << what;
        }
        HostKernel::HostDeviceCatalog::instance().reset();

        std::vector<uint8_t> const copied = readWholeFile(dir.path("target.img"));
        ASSERT_EQ(copied.size(), size_t(totalBlocks) * 512) << what;
        std::vector<uint8_t> expected(512);
        uint32_t wrong = 0;
        for (uint32_t block = 0; block < totalBlocks; ++block) {
            if (std::count(bad.begin(), bad.end(), block))
                std::fill(expected.begin(), expected.end(), 0);
            else
                sourceBlock(block, expected.data());
            if (!std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512) && wrong++ < 5)
                ADD_FAILURE() << what << ": block " << block;
        }
    }
}
