// Resizing hand-built NTFS volumes and clearing their bad clusters: what is
// written, and what the volume says when it is opened again.

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/ntfs/NTFSVolume.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using fattest::Runs;
using imagetest::ImageTest;
using ntfstest::Volume;
using ntfstest::VolumeSpec;

class NtfsResizeTest : public ImageTest {
protected:
    Ref<NTFSVolume> open(Volume const& volume)
    {
        device = volume.device();
        return NTFSVolume::create(device);
    }

    // The runs of "$Bad" as the volume reads them again.
    std::vector<NtfsRun> badRuns(NTFSVolume& volume)
    {
        Ref<NtfsRecord> record = volume.findRecordByName("$BadClus");
        Ref<NtfsAttribute> bad = record ? record->findAttribute(NtfsAttribute::dataType, "$Bad") : Ref<NtfsAttribute>();
        Ref<NtfsRunList> runs = bad ? bad->runs(volume.boot()->totalClusters()) : Ref<NtfsRunList>();
        std::vector<NtfsRun> out;
        for (uint32_t i = 0; runs && i < runs->count(); ++i)
            out.push_back(runs->get(i));
        EXPECT_TRUE(bad && bad->dataSize() == volume.boot()->totalClusters() * volume.boot()->clusterBytes()
                    && bad->initializedSize() == 0);
        return out;
    }

    bool isBackupBoot(uint32_t block) { return std::memcmp(device->block(block), device->block(0), 512) == 0; }

    Ref<MemoryBlockDev> device;
};

bool sameRuns(std::vector<NtfsRun> const& runs, std::vector<NtfsRun> const& expected)
{
    if (runs.size() != expected.size())
        return false;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].sparse != expected[i].sparse || runs[i].length != expected[i].length
            || (!runs[i].sparse && runs[i].lcn != expected[i].lcn))
            return false;
    }
    return true;
}

TEST_F(NtfsResizeTest, SizesThatChangeNothingWriteNothing)
{
    struct Case {
        uint32_t sectorsPerCluster;
        uint64_t totalSectors;
        uint64_t size;
    };
    Case const cases[] = {
        { 1, 2047, 2048 }, // the present 2047 clusters and the backup
        { 1, 2047, 2049 }, // beyond the device of 2048 blocks
        { 1, 2047, 100000 },
        // 255 clusters and 4 sectors: 2046 blocks hold only 254 clusters and the
        // backup, and a growth never becomes a shrink.
        { 8, 2044, 2046 },
        { 8, 2044, 2047 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        VolumeSpec spec;
        spec.sectorsPerCluster = c.sectorsPerCluster;
        spec.totalSectors = c.totalSectors;
        spec.used = { { 100 / c.sectorsPerCluster, 5 } };
        Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
        ASSERT_TRUE(volume);
        device->clearWrittenBlocks();
        uint32_t done = 7, total = 7;
        EXPECT_FALSE(volume->resize(c.size, &done, &total));
        EXPECT_EQ(done + total, 14u);
        Ref<NtfsRecord> record = volume->readRecord(8);
        ASSERT_TRUE(record);
        EXPECT_FALSE(volume->writeRecord(~uint64_t(0), *record));
        EXPECT_TRUE(device->writtenBlocks().empty());
        EXPECT_EQ(volume->getTotalBlocks(), c.totalSectors);
    }
}

TEST_F(NtfsResizeTest, GrowthMovesTheBitmapFreesTheNewSpaceAndExtendsTheBadList)
{
    VolumeSpec spec;
    spec.deviceBlocks = 8192;
    spec.used = { { 100, 50 }, { 1800, 200 } };
    spec.bad = { { 300, 3 } };
    Volume const built = ntfstest::buildVolume(spec);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    uint64_t const freeBefore = volume->getFreeBlocks();
    uint32_t done = 0, total = 0;
    ASSERT_TRUE(volume->resize(8192, &done, &total));
    EXPECT_EQ(total, 8191u);
    EXPECT_EQ(done, total);
    EXPECT_EQ(volume->getTotalBlocks(), 8191u);
    EXPECT_TRUE(isBackupBoot(8191));

    Ref<NTFSVolume> grown = NTFSVolume::create(device);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->getTotalBlocks(), 8191u);
    // 8191 clusters take 1024 bytes of bitmap, two clusters, where one held 2047.
    EXPECT_EQ(built.bitmapClusters, 1u);
    EXPECT_EQ(grown->getFreeBlocks(), freeBefore + (8191 - 2047) - 2 + 1);
    Ref<NtfsAttribute> bitmap = grown->readRecord(6)->findAttribute(NtfsAttribute::dataType, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->dataSize(), 1024u);
    EXPECT_EQ(bitmap->initializedSize(), 1024u);
    EXPECT_TRUE(sameRuns(badRuns(*grown), { { 0, 300, true }, { 300, 3, false }, { 0, 8191 - 303, true } }));
    EXPECT_EQ(grown->badClusters()->nextIn(0), 300u);
    // The bitmap's new clusters, and the used ones, stay out of the free space: the
    // walk hands out the system clusters, the files, the bitmap, and not the bad ones.
    Runs const used = fattest::walk(*grown, true);
    ASSERT_FALSE(used.empty());
    for (auto const& run : used)
        EXPECT_TRUE(run.second < 300 || run.first > 302) << run.first << "-" << run.second;
}

TEST_F(NtfsResizeTest, GrowthByOneClusterNeedsFreeClustersForTheBitmap)
{
    struct Case {
        std::vector<std::pair<uint64_t, uint64_t>> used;
        bool grows;
    };
    // 2047 clusters in one bitmap cluster; 2048 need 256 bytes all the same, but
    // the bitmap is always placed anew, and the new space is one cluster.
    Case const cases[] = { { { { 100, 50 } }, true }, { { { 0, 2047 } }, false } };
    for (Case const& c : cases) {
        VolumeSpec spec;
        spec.deviceBlocks = 2050;
        spec.used = c.used;
        Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
        ASSERT_TRUE(volume);
        device->clearWrittenBlocks();
        EXPECT_EQ(volume->resize(2049, nullptr, nullptr), c.grows);
        EXPECT_EQ(device->writtenBlocks().empty(), !c.grows);
        Ref<NTFSVolume> reopened = NTFSVolume::create(device);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->getTotalBlocks(), c.grows ? 2048u : 2047u);
        if (c.grows) {
            EXPECT_TRUE(isBackupBoot(2048));
        }
    }
}

TEST_F(NtfsResizeTest, AGrowthThatCannotBeWrittenIsNoSuccess)
{
    // No free cluster: the bitmap goes to the new space, and no write lands.
    VolumeSpec spec;
    spec.deviceBlocks = 8192;
    spec.used = { { 0, 2047 } };
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    device->setReadOnly(true);
    EXPECT_FALSE(volume->resize(8192, nullptr, nullptr));
    device->setReadOnly(false);
    Ref<NTFSVolume> reopened = NTFSVolume::create(device);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getTotalBlocks(), 2047u);
}

TEST_F(NtfsResizeTest, ClearingBadClustersThatCannotBeWrittenIsNoSuccess)
{
    VolumeSpec spec;
    spec.bad = { { 100, 3 } };
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    device->setReadOnly(true);
    EXPECT_FALSE(volume->clearBadClusters());
}

TEST_F(NtfsResizeTest, ABitmapAttributeWithItsRunsInsideTheHeaderIsNotRebuilt)
{
    VolumeSpec spec;
    spec.deviceBlocks = 8192;
    spec.used = { { 100, 50 } };
    Volume built = ntfstest::buildVolume(spec);
    // The mapping pairs of $Bitmap's data attribute start inside its header, where
    // the sizes lie.
    uint8_t* record = built.image.data() + built.recordOffset(6);
    uint32_t at = record[0x14] | record[0x15] << 8;
    while (at + 0x22 < built.recordSize && (record[at] | record[at + 1] << 8) != 0x80)
        at += record[at + 4] | record[at + 5] << 8;
    ASSERT_EQ(record[at], 0x80);
    ASSERT_EQ(record[at + 8], 1); // non-resident
    ASSERT_EQ(built.bitmapClusters, 1u);
    uint8_t const pairs[] = { 0x21, 1, uint8_t(built.bitmapCluster), uint8_t(built.bitmapCluster >> 8), 0 };
    record[at + 0x20] = 0x22;
    record[at + 0x21] = 0;
    std::memcpy(record + at + 0x22, pairs, sizeof pairs);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->resize(8192, nullptr, nullptr));
}

TEST_F(NtfsResizeTest, ShrinkIsRaisedToKeepTheHighestUsedClusterAndCutsTheBadList)
{
    VolumeSpec spec;
    spec.used = { { 500, 10 } };
    spec.bad = { { 800, 4 }, { 1000, 10 } };
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    uint32_t done = 5, total = 5;
    // The highest used cluster is 1009: the least size keeps it and one cluster
    // for the backup boot sector.
    ASSERT_TRUE(volume->resize(600, &done, &total));
    EXPECT_EQ(done + total, 10u);
    EXPECT_EQ(volume->getTotalBlocks(), 1010u);
    EXPECT_TRUE(isBackupBoot(1010));

    Ref<NTFSVolume> shrunk = NTFSVolume::create(device);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->getTotalBlocks(), 1010u);
    EXPECT_TRUE(
        sameRuns(badRuns(*shrunk), { { 0, 800, true }, { 800, 4, false }, { 0, 196, true }, { 1000, 10, false } }));
    Ref<NtfsAttribute> bitmap = shrunk->readRecord(6)->findAttribute(NtfsAttribute::dataType, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->dataSize(), 1024u / 8);
    // No cluster of the shrunk volume became free or used.
    uint64_t lowest = 0;
    shrunk->getSizeLimits(&lowest, nullptr, nullptr);
    EXPECT_EQ(lowest, 1010u);
}

TEST_F(NtfsResizeTest, ClearingBadClustersFreesThemAndLeavesOneSparseRun)
{
    using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
    for (Spans const& bad : { Spans { { 100, 3 }, { 700, 1 } }, Spans {} }) {
        VolumeSpec spec;
        spec.used = { { 500, 10 } };
        spec.bad = bad;
        Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
        ASSERT_TRUE(volume);
        uint64_t const freeBefore = volume->getFreeBlocks();
        uint16_t const sequenceBefore = volume->readRecord(8)->updateSequenceNumber();
        device->clearWrittenBlocks();
        EXPECT_TRUE(volume->clearBadClusters());
        EXPECT_FALSE(device->writtenBlocks().empty());
        EXPECT_EQ(volume->getFreeBlocks(), freeBefore + (bad.empty() ? 0 : 4));
        EXPECT_EQ(volume->badClusters()->runCount(), 0u);

        Ref<NTFSVolume> cleared = NTFSVolume::create(device);
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->getFreeBlocks(), freeBefore + (bad.empty() ? 0 : 4));
        EXPECT_EQ(cleared->badClusters()->runCount(), 0u);
        EXPECT_TRUE(sameRuns(badRuns(*cleared), { { 0, 2047, true } }));
        EXPECT_EQ(cleared->readRecord(8)->updateSequenceNumber(), uint16_t(sequenceBefore + 1));
    }
}

}
