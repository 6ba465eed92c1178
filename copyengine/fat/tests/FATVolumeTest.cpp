#include "copyengine/fat/FATVolume.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/fat/FileSystem.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "platform/blockdev/ForwardingBlockDev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using fattest::Layout;
using fattest::Runs;

class FATVolumeTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        Log::instance()->setLevel(LogLevel::Warning);
    }

    // FAT16: 4 sectors per cluster, 1 reserved sector, 2 FATs, 512 root entries.
    static Layout fat16Layout()
    {
        Layout layout;
        layout.sectorsPerCluster = 4;
        layout.totalSectors = 4 * 5000 + 100;
        return fattest::withFatSize(layout, 16);
    }

    static Layout fat12Layout()
    {
        Layout layout;
        layout.totalSectors = 3000;
        return fattest::withFatSize(layout, 12);
    }

    static Layout fat32Layout()
    {
        Layout layout;
        layout.sectorsPerCluster = 8;
        layout.reservedSectors = 32;
        layout.rootEntries = 0;
        layout.fat32Fields = true;
        layout.totalSectors = 8 * 70000;
        return fattest::withFatSize(layout, 32);
    }

    static uint32_t dataStart(Layout const& layout)
    {
        return layout.reservedSectors + layout.numFATs * layout.fatSize + (layout.rootEntries * 32 + 511) / 512;
    }

    static uint32_t clusterStart(Layout const& layout, uint32_t cluster)
    {
        return dataStart(layout) + (cluster - 2) * layout.sectorsPerCluster;
    }

    static std::vector<ClusterRun> runsOf(Ref<ClusterRunList> const& list)
    {
        std::vector<ClusterRun> runs;
        for (uint32_t i = 0; list && i < list->count(); ++i)
            runs.push_back(list->get(i));
        return runs;
    }
};

// Records the transfers that reach the device behind it.
class RecordingDev final : public ForwardingBlockDev<RecordingDev> {
public:
    using Transfers = std::vector<std::pair<uint32_t, uint32_t>>; // first block, count

    explicit RecordingDev(Ref<BlockDev> const& inner)
        : m_inner(inner)
    {
    }
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override
    {
        reads.push_back({ start, count });
        return m_inner->read(start, count, buffer);
    }
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override
    {
        writes.push_back({ start, count });
        return m_inner->write(start, count, buffer);
    }
    // The transfers that start in [first, end).
    static Transfers within(Transfers const& all, uint32_t first, uint32_t end)
    {
        Transfers out;
        for (auto const& t : all) {
            if (t.first >= first && t.first < end)
                out.push_back(t);
        }
        return out;
    }

    Transfers reads;
    Transfers writes;

private:
    friend class ForwardingBlockDev<RecordingDev>;
    BlockDev* innerDevice() { return m_inner.get(); }
    Ref<BlockDev> m_inner;
};

MATCHER_P3(IsRun, first, offset, count, "")
{
    return arg.first == uint32_t(first) && arg.offset == uint32_t(offset) && arg.count == uint32_t(count);
}

TEST_F(FATVolumeTest, OpensEachWidthWithItsGeometry)
{
    struct Case {
        Layout layout;
        uint32_t bits;
        int32_t type;
    };
    Case const cases[] = {
        { fat12Layout(), 12, FsType::Fat12 },
        { fat16Layout(), 16, FsType::Fat16 },
        { fat32Layout(), 32, FsType::Fat32 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = fattest::buildVolume(c.layout, c.bits);
        Ref<FATVolume> volume = FATVolume::create(device);
        ASSERT_TRUE(volume) << c.bits;
        EXPECT_EQ(volume->getType(), c.type);
        EXPECT_EQ(volume->getTotalBlocks(), c.layout.totalSectors);
        EXPECT_EQ(volume->geometry().clusterCount, fattest::clusterCount(c.layout));
        EXPECT_EQ(volume->geometry().firstDataSector, dataStart(c.layout));
        EXPECT_EQ(volume->getVolumeIdSize(), 4u);
        uint8_t id[4] = {};
        EXPECT_FALSE(volume->getVolumeId(id, 3));
        ASSERT_TRUE(volume->getVolumeId(id, 4));
        EXPECT_EQ(id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24, 0x12345678u);
        EXPECT_EQ(volume->getEntry(0) & 0xFF, 0xF8u);
    }
}

TEST_F(FATVolumeTest, SerialNumberIsWrittenIntoTheBootSector)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    Ref<FATVolume> volume = FATVolume::create(device);
    uint8_t const id[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE(volume->setVolumeId(id, 3));
    EXPECT_TRUE(volume->setVolumeId(id, 4));
    EXPECT_EQ(std::memcmp(device->block(0) + 67, id, 4), 0);

    // Through a read-only guard nothing is written, and the failure shows.
    Ref<FATVolume> guarded = FATVolume::create(GuardedBlockDev::create(device, false));
    uint8_t const other[4] = { 9, 9, 9, 9 };
    EXPECT_FALSE(guarded->setVolumeId(other, 4));
    EXPECT_FALSE(guarded->setBootGeometry(16, 63, 2048));
    EXPECT_EQ(device->block(0)[67], 1);

    EXPECT_TRUE(volume->setBootGeometry(255, 63, 0x800));
    uint8_t const* boot = device->block(0);
    EXPECT_EQ(boot[0x18] | boot[0x19] << 8, 63);
    EXPECT_EQ(boot[0x1A] | boot[0x1B] << 8, 255);
    EXPECT_EQ(boot[0x1C] | boot[0x1D] << 8, 0x800);
}

TEST_F(FATVolumeTest, Fat16WalkGivesRegionsThenDataRuns)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    for (uint32_t cluster : { 2u, 3u, 10u, 40u })
        fattest::putEntry(*device, layout, 16, cluster, 0xFFFF);
    Ref<FATVolume> volume = FATVolume::create(device);
    ASSERT_TRUE(volume);
    uint32_t const fatEnd = 1 + 2 * layout.fatSize;
    Runs const expected {
        { 0, 0 },
        { 1, layout.fatSize },
        { layout.fatSize + 1, fatEnd - 1 },
        { fatEnd, dataStart(layout) - 1 },
        // 2, 3 and 10: six free clusters of 4 blocks (24) are bridged.
        { clusterStart(layout, 2), clusterStart(layout, 10) + 3 },
        { clusterStart(layout, 40), clusterStart(layout, 40) + 3 },
    };
    EXPECT_EQ(fattest::walk(*volume, true), expected);
}

TEST_F(FATVolumeTest, Fat32WalkHasNoRootDirectoryRun)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    Ref<FATVolume> volume = FATVolume::create(device);
    Runs const expected {
        { 0, 31 },
        { 32, 32 + layout.fatSize - 1 },
        { 32 + layout.fatSize, 32 + 2 * layout.fatSize - 1 },
        { clusterStart(layout, 2), clusterStart(layout, 2) + 7 }, // the root directory's cluster
    };
    EXPECT_EQ(fattest::walk(*volume, true), expected);
}

// A FAT32 volume whose root cluster field is 0 (as a conversion leaves it before
// the root directory has its clusters) opens without a root directory.
TEST_F(FATVolumeTest, Fat32WithRootCluster0OpensWithoutARootDirectory)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    std::memset(device->block(0) + 0x2C, 0, 4);
    // Cluster 2 holds a label entry that only a root directory read from there would see.
    uint8_t label[32] = {};
    std::memcpy(label, "BACKUP DISK", 11);
    label[11] = 0x08;
    std::memcpy(device->block(clusterStart(layout, 2)), label, sizeof label);

    Ref<FATVolume> volume = FATVolume::create(device);
    ASSERT_TRUE(volume);
    EXPECT_NE(logText().find("[0 WARNING] RootDir cluster == 0\r\n"), std::string::npos) << logText();
    EXPECT_FALSE(volume->rootDirectory());
    EXPECT_TRUE(volume->getVolumeLabel()->isEmpty());
    EXPECT_FALSE(volume->openFile(String::create("new.txt"), FileSystem::openCreate | FileSystem::openWrite));
    EXPECT_EQ(volume->getType(), FsType::Fat32);
    Ref<FsVolume> probed = probeFileSystem(device);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->getType(), FsType::Fat32);
}

TEST_F(FATVolumeTest, GapBoundBridgesFreeClustersUpToItsSize)
{
    // 8 blocks per cluster: four free clusters are 32 blocks, five are 40.
    Layout layout = fat16Layout();
    layout.sectorsPerCluster = 8;
    layout.totalSectors = 8 * 5000 + 100;
    layout = fattest::withFatSize(layout, 16);
    struct Case {
        uint32_t freeBetween;
        uint32_t maxGap;
        size_t dataRuns;
    };
    Case const cases[] = {
        { 4, FATVolume::defaultMaxGap, 1 }, { 5, FATVolume::defaultMaxGap, 2 }, { 4, 31, 2 }, { 1, 0, 2 }, { 1, 8, 1 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
        fattest::putEntry(*device, layout, 16, 100, 0xFFFF);
        fattest::putEntry(*device, layout, 16, 101 + c.freeBetween, 0xFFFF);
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(volume->getMaxGap(), 32u);
        volume->setMaxGap(c.maxGap);
        Runs runs = fattest::walk(*volume, true);
        ASSERT_GE(runs.size(), 4u);
        EXPECT_EQ(runs.size() - 4, c.dataRuns) << c.freeBetween << " free, gap " << c.maxGap;
        EXPECT_EQ(runs[4].first, clusterStart(layout, 100));
        EXPECT_EQ(runs.back().second, clusterStart(layout, 101 + c.freeBetween) + 7);
    }
}

TEST_F(FATVolumeTest, BadClusterSplitsTheRunAndIsNeverPartOfIt)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    fattest::putEntry(*device, layout, 16, 20, 0xFFFF);
    fattest::putEntry(*device, layout, 16, 21, 0xFFF7);
    fattest::putEntry(*device, layout, 16, 22, 0xFFFF);
    fattest::putEntry(*device, layout, 16, 30, 0xFFF7); // bad and alone: no run
    Ref<FATVolume> volume = FATVolume::create(device);
    Runs runs = fattest::walk(*volume, true);
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[4], std::make_pair(clusterStart(layout, 20), clusterStart(layout, 20) + 3));
    EXPECT_EQ(runs[5], std::make_pair(clusterStart(layout, 22), clusterStart(layout, 22) + 3));
}

TEST_F(FATVolumeTest, FullMapReachesTheEndOfTheDevice)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16, layout.totalSectors + 5000);
    Ref<FATVolume> volume = FATVolume::create(device);
    Runs runs = fattest::walk(*volume, false);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs.back(), std::make_pair(dataStart(layout), layout.totalSectors + 5000 - 1));

    // After the end, next stays false until a rewind.
    uint32_t run[2] = { 1, 1 };
    EXPECT_FALSE(volume->next(run));
    EXPECT_EQ(run[0], 0xFFFFFFFFu);
    EXPECT_EQ(run[1], 0xFFFFFFFFu);
    EXPECT_FALSE(volume->next(run));
    volume->rewind(false);
    EXPECT_TRUE(volume->next(run));
    EXPECT_EQ(run[0], 0u);
}

TEST_F(FATVolumeTest, RunsStopAtTheEndOfASmallerDevice)
{
    Layout const layout = fat16Layout();
    uint32_t const blocks = clusterStart(layout, 50) + 2; // half of cluster 50 is on the device
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16, blocks);
    for (uint32_t cluster : { 48u, 50u, 60u })
        fattest::putEntry(*device, layout, 16, cluster, 0xFFFF);
    Ref<FATVolume> volume = FATVolume::create(device);
    ASSERT_TRUE(volume);
    Runs runs = fattest::walk(*volume, true);
    EXPECT_EQ(runs.back(), std::make_pair(clusterStart(layout, 48), blocks - 1));

    // A device that does not even hold the first FAT is no FAT volume.
    Ref<MemoryBlockDev> tiny = fattest::buildVolume(layout, 16, 4);
    EXPECT_FALSE(FATVolume::create(tiny));
    EXPECT_NE(logText().find("FAT lies beyond the end of the device"), std::string::npos);
}

TEST_F(FATVolumeTest, Fat12EntryAcrossTwoSectorsInEveryCopy)
{
    Layout const layout = fat12Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 12);
    // Entry 341 lies at bytes 511 and 512 of each copy.
    fattest::putEntry(*device, layout, 12, 340, 0x123);
    fattest::putEntry(*device, layout, 12, 342, 0x456);
    fattest::putEntry(*device, layout, 12, 341, 0xABC);
    {
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(volume->getEntry(341), 0xABCu);
        EXPECT_TRUE(volume->setEntry(341, 0x789));
        EXPECT_EQ(volume->getEntry(341), 0x789u);
        EXPECT_EQ(volume->getEntry(340), 0x123u);
        EXPECT_EQ(volume->getEntry(342), 0x456u);
        EXPECT_FALSE(volume->setEntry(341, 0x1000));
        EXPECT_FALSE(volume->setEntry(fattest::clusterCount(layout) + 2, 1));
    }
    for (uint32_t copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(fattest::peekEntry(*device, layout, 12, copy, 341), 0x789u) << copy;
        EXPECT_EQ(fattest::peekEntry(*device, layout, 12, copy, 340), 0x123u) << copy;
        EXPECT_EQ(fattest::peekEntry(*device, layout, 12, copy, 342), 0x456u) << copy;
    }
}

TEST_F(FATVolumeTest, AllocateExtendsAChainFromItsEnd)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    fattest::putEntry(*device, layout, 16, 10, 0xFFF8);
    fattest::putEntry(*device, layout, 16, 11, 0xFFFF);
    {
        Ref<FATVolume> volume = FATVolume::create(device);
        uint64_t const freeBefore = volume->getFreeBlocks();
        EXPECT_THAT(runsOf(volume->allocate(3, 10)), ::testing::ElementsAre(IsRun(12, 0, 3)));
        EXPECT_EQ(volume->getFreeBlocks(), freeBefore - 3 * 4);
        // Not the end of a chain: nothing.
        EXPECT_TRUE(runsOf(volume->allocate(1, 12)).empty());
        // A fresh chain from the start, around the used clusters.
        EXPECT_THAT(runsOf(volume->allocate(10, 0)), ::testing::ElementsAre(IsRun(2, 0, 8), IsRun(15, 8, 2)));
    }
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, 10), 12u);
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, 12), 13u);
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, 13), 14u);
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, 14), 0xFFF8u);
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 0, 9), 15u);
    EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 0, 16), 0xFFF8u);
}

TEST_F(FATVolumeTest, FullVolumeAllocatesNothingAndChangesNothing)
{
    Layout layout = fat12Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 12);
    uint32_t const clusters = fattest::clusterCount(layout);
    for (uint32_t cluster = 2; cluster < clusters + 2; ++cluster)
        fattest::putEntry(*device, layout, 12, cluster, cluster < 7 ? 0 : 0xFFF);
    fattest::putEntry(*device, layout, 12, 50, 0xFF8);
    Ref<FATVolume> volume = FATVolume::create(device);
    // Five free clusters: asking for six fails and gives back what it took.
    EXPECT_TRUE(runsOf(volume->allocate(6, 50)).empty());
    EXPECT_NE(logText().find("Drive full :P"), std::string::npos);
    for (uint32_t cluster = 2; cluster < 7; ++cluster)
        EXPECT_EQ(volume->getEntry(cluster), 0u);
    EXPECT_EQ(volume->getEntry(50), 0xFF8u);
    EXPECT_EQ(volume->getFreeBlocks(), 5u);
    EXPECT_THAT(runsOf(volume->allocate(5, 50)), ::testing::ElementsAre(IsRun(2, 0, 5)));
    EXPECT_EQ(volume->getFreeBlocks(), 0u);
}

TEST_F(FATVolumeTest, ChainsAreReadInRunsAndNeverLoop)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    auto link = [&](uint32_t from, uint32_t to) { fattest::putEntry(*device, layout, 16, from, to); };
    // 5 6 7 -> 20 21 -> 9 (end)
    link(5, 6), link(6, 7), link(7, 20), link(20, 21), link(21, 9), link(9, 0xFFFF);
    // 30 -> 31 -> 31
    link(30, 31), link(31, 31);
    // 40 -> 41 -> 42 -> 40
    link(40, 41), link(41, 42), link(42, 40);
    // 50 -> 0xFFF0 (no cluster)
    link(50, 0xFFF0);
    Ref<FATVolume> volume = FATVolume::create(device);

    EXPECT_THAT(runsOf(volume->readChain(5)), ::testing::ElementsAre(IsRun(5, 0, 3), IsRun(20, 3, 2), IsRun(9, 5, 1)));
    EXPECT_TRUE(runsOf(volume->readChain(0)).empty());

    clearLog();
    EXPECT_THAT(runsOf(volume->readChain(30)), ::testing::ElementsAre(IsRun(30, 0, 2)));
    EXPECT_NE(logText().find("Self-referencing cluster detected"), std::string::npos);

    clearLog();
    EXPECT_TRUE(runsOf(volume->readChain(40)).empty());
    EXPECT_NE(logText().find("Chain too long / cycle detected"), std::string::npos);

    clearLog();
    EXPECT_THAT(runsOf(volume->readChain(50)), ::testing::ElementsAre(IsRun(50, 0, 1)));
    EXPECT_NE(logText().find("Cluster links outside the clusters: FFF0"), std::string::npos);
    EXPECT_TRUE(runsOf(volume->readChain(0xFFF0)).empty());
}

// Entry 0 carries the media byte with every higher bit set; a damaged one (0, or a
// cluster number) must not end every chain at its first cluster.
TEST_F(FATVolumeTest, DamagedEntryZeroDoesNotCutChains)
{
    struct Case {
        uint32_t width;
        uint32_t entryZero;
        uint32_t end;
    };
    for (Case const c : { Case { 12, 0, 0xFFF }, Case { 12, 7, 0xFF8 }, Case { 16, 0, 0xFFFF }, Case { 16, 9, 0xFFF8 },
                          Case { 32, 0, 0x0FFFFFFF }, Case { 32, 8, 0x0FFFFFF8 } }) {
        SCOPED_TRACE(testing::Message() << "FAT" << c.width << " entry 0 = " << c.entryZero);
        Layout const layout = c.width == 12 ? fat12Layout() : c.width == 16 ? fat16Layout() : fat32Layout();
        Ref<MemoryBlockDev> device = fattest::buildVolume(layout, c.width);
        auto link = [&](uint32_t from, uint32_t to) { fattest::putEntry(*device, layout, c.width, from, to); };
        link(0, c.entryZero);
        link(5, 6), link(6, 9), link(9, 10), link(10, c.end);
        Ref<FATVolume> volume = FATVolume::create(device);
        ASSERT_TRUE(volume);
        EXPECT_THAT(runsOf(volume->readChain(5)), ::testing::ElementsAre(IsRun(5, 0, 2), IsRun(9, 2, 2)));
    }
}

TEST_F(FATVolumeTest, FreeRunsReleasesAndEndsTheKeptChain)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    Ref<FATVolume> volume = FATVolume::create(device);
    uint64_t const freeAtStart = volume->getFreeBlocks();
    Ref<ClusterRunList> chain = volume->allocate(6, 0);
    ASSERT_THAT(runsOf(chain), ::testing::ElementsAre(IsRun(2, 0, 6)));
    Ref<ClusterRunList> tail = ClusterRunList::create();
    tail->ins(0, ClusterRun { 5, 3, 3 });
    volume->freeRuns(tail, 4);
    EXPECT_EQ(volume->getEntry(4), 0xFFF8u);
    EXPECT_EQ(volume->getEntry(5), 0u);
    EXPECT_EQ(volume->getEntry(7), 0u);
    EXPECT_EQ(volume->getFreeBlocks(), freeAtStart - 3 * 4);
    // Freeing free clusters again counts nothing.
    volume->freeRuns(tail, 0);
    EXPECT_EQ(volume->getFreeBlocks(), freeAtStart - 3 * 4);
    EXPECT_THAT(runsOf(volume->readChain(2)), ::testing::ElementsAre(IsRun(2, 0, 3)));
}

TEST_F(FATVolumeTest, FloppyMediaEndsAChainWithTheEndMark)
{
    Layout layout = fat12Layout();
    layout.media = 0xF0;
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 12);
    Ref<FATVolume> volume = FATVolume::create(device);
    ASSERT_EQ(volume->getEntry(0), 0xFF0u);
    Ref<ClusterRunList> chain = volume->allocate(4, 0);
    Ref<ClusterRunList> tail = ClusterRunList::create();
    tail->ins(0, ClusterRun { 4, 2, 2 });
    volume->freeRuns(tail, 3);
    EXPECT_EQ(volume->getEntry(3), 0xFF8u);
}

TEST_F(FATVolumeTest, Fat32TakesTheFreeCountFromFsInfoAndWritesItBackOnClose)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    auto fsInfoWord = [&](uint32_t at) {
        uint8_t const* info = device->block(1);
        return info[at] | info[at + 1] << 8 | info[at + 2] << 16 | uint32_t(info[at + 3]) << 24;
    };
    // A stated count that differs from the table's shows that it is taken as stated.
    std::memcpy(device->block(1) + 488, "\x10\x00\x00\x00", 4);
    {
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(fsInfoWord(488), 0xFFFFFFFFu);
        EXPECT_EQ(fsInfoWord(492), 0xFFFFFFFFu);
        EXPECT_EQ(volume->getFreeBlocks(), 16u * 8);
        // Allocation starts at the hint (3).
        EXPECT_THAT(runsOf(volume->allocate(2, 0)), ::testing::ElementsAre(IsRun(3, 0, 2)));
        EXPECT_EQ(volume->getFreeBlocks(), 14u * 8);
    }
    EXPECT_EQ(fsInfoWord(488), 14u);
    EXPECT_EQ(fsInfoWord(492), 5u);
}

TEST_F(FATVolumeTest, WrongFsInfoValuesAreNotTrusted)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    // More free clusters than the volume has, and a hint below the first cluster.
    std::memcpy(device->block(1) + 488, "\xFF\xFF\xFF\x0F", 4);
    std::memcpy(device->block(1) + 492, "\x01\x00\x00\x00", 4);
    fattest::putEntry(*device, layout, 32, 1, 0); // entry 1 reads free
    {
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(volume->getFreeBlocks(), uint64_t(fattest::clusterCount(layout) - 1) * 8);
        EXPECT_THAT(runsOf(volume->allocate(1, 0)), ::testing::ElementsAre(IsRun(3, 0, 1)));
    }
    // Without its signatures the sector is not touched on close.
    Ref<MemoryBlockDev> plain = fattest::buildVolume(layout, 32);
    std::memset(plain->block(1), 0x5A, 512);
    {
        Ref<FATVolume> volume = FATVolume::create(plain);
        volume->allocate(1, 0);
    }
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(plain->block(1)[i], 0x5A) << i;
}

TEST_F(FATVolumeTest, ClearingBadClustersFreesThem)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    fattest::putEntry(*device, layout, 16, 7, 0xFFF7);
    fattest::putEntry(*device, layout, 16, 4000, 0xFFF7);
    Ref<FATVolume> volume = FATVolume::create(device);
    uint64_t const before = volume->getFreeBlocks();
    uint64_t minBlocks = 0;
    volume->getSizeLimits(&minBlocks, nullptr, nullptr);
    EXPECT_EQ(minBlocks, 4088u * 4); // FAT16 keeps at least 4086 clusters
    EXPECT_TRUE(volume->clearBadClusters());
    EXPECT_EQ(volume->getEntry(7), 0u);
    EXPECT_EQ(volume->getEntry(4000), 0u);
    EXPECT_EQ(volume->getFreeBlocks(), before + 2 * 4);
}

TEST_F(FATVolumeTest, SizeLimitsFollowTheClusterSize)
{
    struct Case {
        Layout layout;
        uint32_t bits;
        uint32_t lastUsed; // 0: none
        uint64_t minBlocks;
    };
    Case const cases[] = {
        { fat12Layout(), 12, 0, 4 },
        { fat16Layout(), 16, 0, 4088 * 4 },
        { fat16Layout(), 16, 4500, 4501 * 4 },
        { fat32Layout(), 32, 0, 65528 * 8 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = fattest::buildVolume(c.layout, c.bits);
        if (c.lastUsed)
            fattest::putEntry(*device, c.layout, c.bits, c.lastUsed, 0xFFFF);
        Ref<FATVolume> volume = FATVolume::create(device);
        uint64_t minBlocks = 0, upper = 0, ceiling = 0;
        volume->getSizeLimits(&minBlocks, &upper, &ceiling);
        uint64_t const spc = c.layout.sectorsPerCluster;
        EXPECT_EQ(minBlocks, c.minBlocks) << c.bits;
        EXPECT_EQ(upper, spc << 26);
        EXPECT_EQ(ceiling, spc << 28);
        volume->getSizeLimits(nullptr, nullptr, nullptr);
    }
}

TEST_F(FATVolumeTest, LabelIsTheFirstVolumeLabelEntryOfTheRoot)
{
    auto entry = [](char const* name, uint8_t attribute) {
        std::vector<uint8_t> bytes(32, 0);
        std::memcpy(bytes.data(), name, 11);
        bytes[11] = attribute;
        return bytes;
    };
    Layout const layout16 = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout16, 16);
    uint8_t* root = device->block(dataStart(layout16) - 32);
    std::vector<uint8_t> const items[] = {
        entry("FILE    TXT", 0x20),
        entry("OLDLABEL   ", 0x08),
        entry("BACKUP DISK", 0x08),
        entry("LATER      ", 0x08),
    };
    for (int i = 0; i < 4; ++i)
        std::memcpy(root + 32 * i, items[i].data(), 32);
    root[32] = 0xE5; // a deleted label
    EXPECT_TRUE(FATVolume::create(device)->getVolumeLabel()->equals("BACKUP"));
    root[64] = 0; // the end of the directory comes first now
    EXPECT_TRUE(FATVolume::create(device)->getVolumeLabel()->isEmpty());

    Layout const layout32 = fat32Layout();
    Ref<MemoryBlockDev> device32 = fattest::buildVolume(layout32, 32);
    // The root is clusters 2 and 5; the label sits in the second.
    fattest::putEntry(*device32, layout32, 32, 2, 5);
    fattest::putEntry(*device32, layout32, 32, 5, 0x0FFFFFF8);
    for (uint32_t i = 0; i < 8 * 16; ++i)
        std::memcpy(device32->block(clusterStart(layout32, 2) + i / 16) + 32 * (i % 16), items[0].data(), 32);
    std::memcpy(device32->block(clusterStart(layout32, 5)), entry("\x05XPORT     ", 0x08).data(), 32);
    Ref<String> label = FATVolume::create(device32)->getVolumeLabel();
    ASSERT_EQ(label->length(), 6u);
    EXPECT_EQ(uint8_t(label->at(0)), 0xE5);
}

TEST_F(FATVolumeTest, ClusterTransfersStayInsideTheCluster)
{
    Layout const layout = fat16Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    {
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(volume->writeCluster(data.data(), 3, 100, 3000), 2048u - 100);
        EXPECT_EQ(volume->writeCluster(data.data(), 3, 2048, 10), 0u);
        EXPECT_EQ(volume->writeCluster(data.data(), 1, 0, 10), 0u);
        std::vector<uint8_t> back(2048);
        EXPECT_EQ(volume->readCluster(back.data(), 3, 100, 5000), 2048u - 100);
        EXPECT_EQ(std::memcmp(back.data(), data.data(), 2048 - 100), 0);
    }
    // Written back on close, the bytes before the offset untouched.
    uint8_t const* first = device->block(clusterStart(layout, 3));
    EXPECT_EQ(first[99], 0);
    EXPECT_EQ(first[100], data[0]);
    EXPECT_EQ(device->block(clusterStart(layout, 3) + 3)[511], data[2047 - 100]);
    EXPECT_EQ(device->block(clusterStart(layout, 4))[0], 0);
}

size_t countOf(std::string const& text, std::string const& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(FATVolumeTest, UnreadableTableSectorIsReadFromTheNextCopyOrCountsAsUsed)
{
    Layout const layout = fat16Layout();
    // FAT sector 3 holds clusters 768 to 1023. Cluster 800 links to 5, the end of its chain.
    auto build = [&]() {
        Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
        fattest::putEntry(*device, layout, 16, 800, 5);
        fattest::putEntry(*device, layout, 16, 5, 0xFFF8);
        return device;
    };
    Runs const regions = fattest::walk(*FATVolume::create(build()), false);
    auto withData = [&](Runs data) {
        Runs runs(regions.begin(), regions.end() - 1);
        runs.insert(runs.end(), data.begin(), data.end());
        return runs;
    };
    struct Case {
        char const* what;
        uint32_t failingCopies;
        uint32_t entry800;
        Runs used;
    };
    Case const cases[] = {
        { "first copy unreadable", 1, 5,
          withData({ { clusterStart(layout, 5), clusterStart(layout, 5) + 3 },
                     { clusterStart(layout, 800), clusterStart(layout, 800) + 3 } }) },
        { "every copy unreadable", 2, 0xFFF8,
          withData({ { clusterStart(layout, 5), clusterStart(layout, 5) + 3 },
                     { clusterStart(layout, 768), clusterStart(layout, 1023) + 3 } }) },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        Ref<MemoryBlockDev> device = build();
        for (uint32_t copy = 0; copy < c.failingCopies; ++copy)
            device->failReadOf(1 + copy * layout.fatSize + 3);
        Ref<FATVolume> volume = FATVolume::create(device);
        EXPECT_EQ(volume->getEntry(800), c.entry800);
        EXPECT_EQ(volume->getEntry(801), c.failingCopies == 1 ? 0u : 0xFFF8u);
        EXPECT_EQ(fattest::walk(*volume, true), c.used);
        // Nothing is written where the first copy cannot be read, not even in the other copy.
        EXPECT_FALSE(volume->setEntry(801, 0xFFF8));
        EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, 801), 0u);
        // Allocation passes over those clusters.
        EXPECT_THAT(runsOf(volume->allocate(800, 0)),
                    ::testing::ElementsAre(IsRun(2, 0, 3), IsRun(6, 3, 762), IsRun(1024, 765, 35)));
        // A chain whose kept end cannot be ended keeps its tail.
        Ref<ClusterRunList> tail = ClusterRunList::create();
        tail->ins(0, ClusterRun { 5, 1, 1 });
        volume->freeRuns(tail, 800);
        EXPECT_EQ(volume->getEntry(5), 0xFFF8u);
        // The bad sector is logged, not retried for every entry in it.
        EXPECT_LE(countOf(logText(), "Unable to cache block"), 2 * c.failingCopies);
    }
}

// The FAT copies together decide: a cluster that either copy holds in use is in
// the used map, counts as taken and is never allocated; a bad mark frees nothing
// that the other copy holds.
TEST_F(FATVolumeTest, EitherFatCopyKeepsAClusterInUse)
{
    Layout const layout = fat16Layout();
    uint32_t const cluster = 10;
    struct Case {
        uint32_t first; // entry of the cluster in FAT 1
        uint32_t second; // in FAT 2
        bool inMap;
        bool free;
        uint32_t afterClearing[2];
    };
    Case const cases[] = {
        { 0, 0, false, true, { 0, 0 } },           { 0, 0xFFF8, true, false, { 0, 0xFFF8 } },
        { 0xFFF8, 0, true, false, { 0xFFF8, 0 } }, { 0, 3, true, false, { 0, 3 } },
        { 0xFFF7, 0, false, false, { 0, 0 } },     { 0xFFF7, 0xFFF8, true, false, { 0xFFF7, 0xFFF8 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " / " << c.second);
        Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 16);
        for (uint32_t n = 2; n < cluster; ++n)
            fattest::putEntry(*device, layout, 16, n, 0xFFF8);
        fattest::putCopyEntry(*device, layout, 16, 0, cluster, c.first);
        fattest::putCopyEntry(*device, layout, 16, 1, cluster, c.second);
        Ref<FATVolume> volume = FATVolume::create(device);
        ASSERT_TRUE(volume);
        volume->setMaxGap(0);
        Runs const runs = fattest::walk(*volume, true);
        uint32_t const usedEnd = clusterStart(layout, c.inMap ? cluster + 1 : cluster) - 1;
        EXPECT_EQ(runs.back(), std::make_pair(clusterStart(layout, 2), usedEnd));
        uint32_t const clusters = fattest::clusterCount(layout);
        EXPECT_EQ(volume->getFreeBlocks(), (clusters - 8 - (c.free ? 0 : 1)) * layout.sectorsPerCluster);
        EXPECT_EQ(runsOf(volume->allocate(1, 0)).front().first, c.free ? cluster : cluster + 1);
        ASSERT_TRUE(volume->clearBadClusters());
        ASSERT_TRUE(volume->writeBack());
        EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 0, cluster), c.free ? 0xFFF8u : c.afterClearing[0]);
        EXPECT_EQ(fattest::peekEntry(*device, layout, 16, 1, cluster), c.free ? 0xFFF8u : c.afterClearing[1]);
    }
}

// A cluster that a record claims is in use whatever its own entry says: the
// used map holds it, it counts as taken, no allocation hands it out and clearing
// bad marks leaves its mark. Records are the links of the table and the items of
// the directories reached from the root; a deleted item and one after a
// directory's end claim nothing. In every width, on hand-built volumes whose
// cluster 2 is in use (the FAT32 root directory, else a chain of its own).
TEST_F(FATVolumeTest, ClustersThatARecordClaimsAreInUseWhateverTheirEntriesSay)
{
    // Entry values the width turns into its marks.
    constexpr uint32_t end = 0xFFFFFFFF;
    constexpr uint32_t bad = 0xFFFFFFFE;
    constexpr uint8_t file = 0x20;
    constexpr uint8_t directory = 0x10;
    struct Item {
        uint32_t directory; // the cluster of the directory that holds it; 0: the root
        uint32_t index;
        char const* name; // 11 bytes; the first 0xE5 (octal 345) for a deleted item
        uint8_t attribute;
        uint32_t cluster;
    };
    struct Case {
        char const* what;
        bool fullFat32Root; // FAT32 only: the root's first cluster full of empty files
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        std::vector<Item> items;
        std::vector<uint32_t> used; // the data clusters in the map
        uint32_t allocated; // the cluster a new chain takes
    };
    Case const cases[] = {
        { "a file's last cluster marked free",
          false,
          { { 3, 4 }, { 4, 0 } },
          { { 0, 0, "FILE    BIN", file, 3 } },
          { 2, 3, 4 },
          5 },
        { "a file's last cluster marked bad",
          false,
          { { 3, 4 }, { 4, bad } },
          { { 0, 0, "FILE    BIN", file, 3 } },
          { 2, 3, 4 },
          5 },
        { "a file's only cluster marked free", false, { { 3, 0 } }, { { 0, 0, "FILE    BIN", file, 3 } }, { 2, 3 }, 4 },
        { "a directory's cluster and its file's marked free",
          false,
          { { 3, 0 }, { 4, 0 } },
          { { 0, 0, "DIR        ", directory, 3 },
            { 3, 0, ".          ", directory, 3 },
            { 3, 1, "..         ", directory, 0 },
            { 3, 2, "INNER   BIN", file, 4 } },
          { 2, 3, 4 },
          5 },
        { "a chain without an item whose end is marked free", false, { { 5, 6 }, { 6, 0 } }, {}, { 2, 5, 6 }, 3 },
        { "a deleted item and one after the directory's end",
          false,
          { { 3, 0 }, { 4, 0 } },
          { { 0, 0, "\345ELETED BIN", file, 3 }, { 0, 2, "LATE    BIN", file, 4 } },
          { 2 },
          3 },
        { "a directory in a loop that holds itself",
          false,
          { { 3, 4 }, { 4, 3 }, { 5, 0 } },
          { { 0, 0, "DIR        ", directory, 3 },
            { 3, 0, "SELF       ", directory, 3 },
            { 3, 1, "FILE    BIN", file, 5 } },
          { 2, 3, 4, 5 },
          6 },
        { "the root directory's second cluster marked free",
          true,
          { { 2, 3 }, { 3, 0 }, { 4, 0 } },
          { { 3, 0, "FILE    BIN", file, 4 } },
          { 2, 3, 4 },
          5 },
    };
    struct Width {
        Layout layout;
        uint32_t bits;
    };
    Width const widths[] = { { fat12Layout(), 12 }, { fat16Layout(), 16 }, { fat32Layout(), 32 } };
    for (Width const& w : widths) {
        Layout const& layout = w.layout;
        uint32_t const perCluster = layout.sectorsPerCluster;
        auto value = [&](uint32_t v) {
            uint32_t const mask = w.bits == 32 ? 0x0FFFFFFF : (1u << w.bits) - 1;
            return v == end ? mask : v == bad ? mask - 8 : v;
        };
        for (Case const& c : cases) {
            if (c.fullFat32Root && w.bits != 32)
                continue;
            SCOPED_TRACE(::testing::Message() << "FAT" << w.bits << ": " << c.what);
            Ref<MemoryBlockDev> device = fattest::buildVolume(layout, w.bits);
            // The free count from the tables: FSInfo's says it does not know.
            if (w.bits == 32)
                std::memset(device->block(1) + 488, 0xFF, 4);
            fattest::putEntry(*device, layout, w.bits, 2, value(end));
            for (auto const& entry : c.entries)
                fattest::putEntry(*device, layout, w.bits, entry.first, value(entry.second));
            for (uint32_t i = 0; c.fullFat32Root && i < perCluster * 512 / 32; ++i) {
                uint8_t* entry = device->block(clusterStart(layout, 2) + i * 32 / 512) + i * 32 % 512;
                std::memcpy(entry, "EMPTY   TXT", 11);
                entry[11] = file;
            }
            for (Item const& item : c.items) {
                uint32_t const root = w.bits == 32 ? clusterStart(layout, 2)
                                                   : layout.reservedSectors + layout.numFATs * layout.fatSize;
                uint32_t const first = item.directory == 0 ? root : clusterStart(layout, item.directory);
                uint8_t* entry = device->block(first + item.index * 32 / 512) + item.index * 32 % 512;
                std::memcpy(entry, item.name, 11);
                entry[11] = item.attribute;
                entry[20] = uint8_t(item.cluster >> 16);
                entry[21] = uint8_t(item.cluster >> 24);
                entry[26] = uint8_t(item.cluster);
                entry[27] = uint8_t(item.cluster >> 8);
            }
            Ref<FATVolume> volume = FATVolume::create(device);
            ASSERT_TRUE(volume);
            volume->setMaxGap(0);
            std::vector<uint32_t> mapped;
            for (auto const& run : fattest::walk(*volume, true)) {
                for (uint32_t b = run.first; b <= run.second; b += perCluster) {
                    if (b >= dataStart(layout))
                        mapped.push_back(2 + (b - dataStart(layout)) / perCluster);
                }
            }
            EXPECT_EQ(mapped, c.used);
            uint32_t const clusters = fattest::clusterCount(layout);
            EXPECT_EQ(volume->getFreeBlocks(), (clusters - c.used.size()) * perCluster);
            ASSERT_TRUE(volume->clearBadClusters());
            for (auto const& entry : c.entries)
                EXPECT_EQ(volume->getEntry(entry.first), value(entry.second)) << entry.first;
            EXPECT_EQ(runsOf(volume->allocate(1, 0)).front().first, c.allocated);
        }
    }
}

TEST_F(FATVolumeTest, TableIsReadInLongTransfersAndOnlyChangedSectorsGoBack)
{
    Layout const layout = fat32Layout();
    // About 69860 clusters, 4 bytes each: 546 sectors per copy.
    ASSERT_EQ(layout.fatSize, 546u);
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    for (uint32_t n = 100; n < 70000; n += 9000)
        fattest::putEntry(*device, layout, 32, n, 0x0FFFFFFF);
    Ref<RecordingDev> recorder(new RecordingDev(device));
    Ref<FATVolume> volume = FATVolume::create(recorder);
    ASSERT_TRUE(volume);
    uint32_t const copy0 = layout.reservedSectors;
    uint32_t const copy1 = copy0 + layout.fatSize;

    Runs const used = fattest::walk(*volume, true);
    ASSERT_FALSE(used.empty());
    EXPECT_EQ(used.back().first, clusterStart(layout, 63100));
    // The walk reads each copy in one transfer, not 8 KiB at a time.
    EXPECT_EQ(RecordingDev::within(recorder->reads, copy0, copy1), (RecordingDev::Transfers { { copy0, 546 } }));
    EXPECT_EQ(RecordingDev::within(recorder->reads, copy1, copy1 + layout.fatSize),
              (RecordingDev::Transfers { { copy1, 546 } }));

    // Entry 30000 lies in sector 234 of each copy; 30300 in sector 236.
    recorder->writes.clear();
    ASSERT_TRUE(volume->setEntry(30000, 0x0FFFFFFF));
    ASSERT_TRUE(volume->setEntry(30300, 7));
    ASSERT_TRUE(volume->writeBack());
    EXPECT_EQ(RecordingDev::within(recorder->writes, copy0, copy1 + layout.fatSize),
              (RecordingDev::Transfers { { copy0 + 234, 3 }, { copy1 + 234, 3 } }));
    for (uint32_t copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(fattest::peekEntry(*device, layout, 32, copy, 30000), 0x0FFFFFFFu);
        EXPECT_EQ(fattest::peekEntry(*device, layout, 32, copy, 30300), 7u);
        EXPECT_EQ(fattest::peekEntry(*device, layout, 32, copy, 30001), 0u);
    }
}

TEST_F(FATVolumeTest, ReadOnlyGuardKeepsTheDeviceUnchanged)
{
    Layout const layout = fat32Layout();
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, 32);
    device->clearWrittenBlocks();
    {
        Ref<FATVolume> volume = FATVolume::create(GuardedBlockDev::create(device, false));
        ASSERT_TRUE(volume);
        fattest::walk(*volume, true);
        volume->getFreeBlocks();
        volume->allocate(3, 0);
        volume->writeCluster("x", 9, 0, 1);
    }
    EXPECT_TRUE(device->writtenBlocks().empty());
}

}
