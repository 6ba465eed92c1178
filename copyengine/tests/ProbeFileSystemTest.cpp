#include "copyengine/probe/ProbeFileSystem.h"

#include "copyengine/BlockRangeVolume.h"
#include "copyengine/RawVolume.h"
#include "copyengine/UsedExtents.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

class ProbeFileSystemTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        Log::instance()->setLevel(LogLevel::Warning);
    }

    // The lines of the log without their "[ticks LEVEL] " prefixes.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::string text = logText();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            std::string line = text.substr(start, end - start);
            size_t bracket = line.find("] ");
            out.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        return out;
    }
};

TEST_F(ProbeFileSystemTest, ZerosAreOneBlockRange)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(5000);
    Ref<FsVolume> volume = probeFileSystem(device);
    ASSERT_TRUE(volume);
    EXPECT_EQ(lines(),
              (std::vector<std::string> { "Probing for FAT...", "Probing for NTFS...", "Filesystem not recognized" }));
    EXPECT_EQ(volume->getType(), FsType::BlockRange);
    EXPECT_EQ(volume->getTotalBlocks(), 5000u);
    Ref<UsedExtents> extents = volume->usedExtents();
    ASSERT_TRUE(extents);
    EXPECT_EQ(extents->volume(), volume);
    EXPECT_EQ(fattest::walk(*extents, true), (fattest::Runs { { 0, 4999 } }));
    EXPECT_EQ(fattest::walk(*extents, false), (fattest::Runs { { 0, 4999 } }));
}

TEST_F(ProbeFileSystemTest, FatVolumesAreNamedByWidth)
{
    fattest::Layout layout;
    layout.sectorsPerCluster = 4;
    layout.totalSectors = 40000;
    layout = fattest::withFatSize(layout, 16);
    Ref<FsVolume> volume = probeFileSystem(fattest::buildVolume(layout, 16));
    EXPECT_EQ(lines(), (std::vector<std::string> { "Probing for FAT...", "Detected FAT16" }));
    EXPECT_EQ(volume->getType(), FsType::Fat16);
    EXPECT_EQ(volume->usedExtents()->getMaxGap(), 32u);
}

TEST_F(ProbeFileSystemTest, UnreadableBootBlockIsReportedAndGivesTheWholeDevice)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(64);
    device->failReadOf(0);
    Ref<FsVolume> volume = probeFileSystem(device);
    EXPECT_EQ(lines(),
              (std::vector<std::string> { "Probing for FAT...", "Couldn't read boot block", "Probing for NTFS...",
                                          "Filesystem not recognized" }));
    EXPECT_EQ(volume->getType(), FsType::BlockRange);
    EXPECT_NE(logText().find("ERROR] Couldn't read boot block"), std::string::npos);
}

TEST_F(ProbeFileSystemTest, BlockRangeAnswers)
{
    Ref<FsVolume> volume = BlockRangeVolume::create(MemoryBlockDev::create(10), 100, 199);
    EXPECT_FALSE(volume->clearBadClusters());
    EXPECT_EQ(volume->getTotalBlocks(), 100u);
    EXPECT_EQ(volume->getFreeBlocks(), 0u);
    EXPECT_EQ(volume->getVolumeIdSize(), 0u);
    uint8_t id[8] = {};
    EXPECT_FALSE(volume->getVolumeId(id, 8));
    EXPECT_FALSE(volume->setVolumeId(id, 8));
    EXPECT_FALSE(volume->resize(1000, nullptr, nullptr));
    uint64_t low = 1, upper = 0, ceiling = 0;
    volume->getSizeLimits(&low, &upper, &ceiling);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(upper, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ceiling, std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(volume->getVolumeLabel());
    EXPECT_TRUE(volume->getVolumeLabel()->isEmpty());

    Ref<UsedExtents> extents = volume->usedExtents();
    extents->setMaxGap(77);
    EXPECT_EQ(extents->getMaxGap(), 0u);
    EXPECT_EQ(extents->runInfo(5000), 0u);
    uint32_t run[2];
    EXPECT_TRUE(extents->next(run));
    EXPECT_EQ(run[0], 100u);
    EXPECT_EQ(run[1], 199u);
    EXPECT_FALSE(extents->next(run));
    EXPECT_EQ(run[0], 0xFFFFFFFFu);
    EXPECT_FALSE(extents->next(run));
    extents->rewind(true);
    EXPECT_TRUE(extents->next(run));
}

TEST_F(ProbeFileSystemTest, EmptyRangesHandOutNoRun)
{
    Ref<FsVolume> raw = RawVolume::create(MemoryBlockDev::create(0));
    EXPECT_EQ(raw->getTotalBlocks(), 0u);
    EXPECT_TRUE(fattest::walk(*raw->usedExtents(), true).empty());
    Ref<FsVolume> backwards = BlockRangeVolume::create(Ref<BlockDev>(), 10, 9);
    EXPECT_EQ(backwards->getTotalBlocks(), 0u);
    EXPECT_TRUE(fattest::walk(*backwards->usedExtents(), false).empty());
    Ref<FsVolume> whole = BlockRangeVolume::create(Ref<BlockDev>(), 0, 0xFFFFFFFF);
    EXPECT_EQ(whole->getTotalBlocks(), 0x100000000ull);
}

}
