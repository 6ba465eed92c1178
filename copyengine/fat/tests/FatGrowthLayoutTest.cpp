#include "copyengine/fat/FatGrowthLayout.h"
#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

FatBootSector fat16(uint32_t spc, uint32_t total, uint32_t fatSize)
{
    std::vector<uint8_t> block(512, 0);
    ByteOrder::writeLe16(block.data() + 0x0B, 512);
    block[0x0D] = uint8_t(spc);
    ByteOrder::writeLe16(block.data() + 0x0E, 4);
    block[0x10] = 2;
    ByteOrder::writeLe16(block.data() + 0x11, 512);
    ByteOrder::writeLe32(block.data() + 0x20, total);
    ByteOrder::writeLe16(block.data() + 0x16, uint16_t(fatSize));
    FatBootSector boot;
    EXPECT_EQ(FatBootSector::decode(block.data(), 512, boot), FatBootSector::Valid);
    return boot;
}

TEST(FatGrowthLayoutTest, ChoosesTheKindByTheNewClusterCount)
{
    FatBootSector const boot = fat16(4, 100000, 100);
    struct Case {
        uint64_t size;
        bool grows;
        FatGrowthLayout::Kind kind;
    };
    for (Case const c :
         { Case { 200000, true, FatGrowthLayout::Fat16Stays }, Case { 262143, true, FatGrowthLayout::Fat16Stays },
           Case { 300000, true, FatGrowthLayout::Fat16ToFat32 }, Case { 100000, false, {} },
           Case { 90000, false, {} } }) {
        FatGrowthLayout layout;
        ASSERT_EQ(FatGrowthLayout::plan(boot, c.size, &layout), c.grows) << c.size;
        if (!c.grows)
            continue;
        EXPECT_EQ(layout.kind, c.kind) << c.size;
        // Every cluster has its entry, and the count keeps its width.
        uint32_t const entryBytes = c.kind == FatGrowthLayout::Fat16Stays ? 2 : 4;
        EXPECT_LE((uint64_t(layout.newCount) + 2) * entryBytes, uint64_t(layout.newFat) * 512) << c.size;
        EXPECT_EQ(layout.newCount < 65525, c.kind == FatGrowthLayout::Fat16Stays) << c.size;
    }
}

TEST(FatGrowthLayoutTest, ConversionShiftsDataByTheNewAreasLessTheRootDirectory)
{
    FatBootSector const boot = fat16(4, 100000, 100);
    FatGrowthLayout layout;
    ASSERT_TRUE(FatGrowthLayout::plan(boot, 300000, &layout));
    EXPECT_EQ(layout.newReserved, 32u);
    uint32_t const expected = (32 - 4) + 2 * (layout.newFat - 100) - 32;
    EXPECT_EQ(layout.shift(boot, 0), 0u);
    EXPECT_EQ(layout.shift(boot, 2), 28u + (layout.newFat - 100));
    EXPECT_EQ(layout.shift(boot, 3), expected);
    EXPECT_EQ(layout.shift(boot, 4), expected);
    // The new data area begins where the old clusters land.
    EXPECT_EQ(boot.firstDataSector + expected, layout.newReserved + 2 * layout.newFat);
}

TEST(FatGrowthLayoutTest, NoRowForTheClusterSizeMeansNoGrowth)
{
    FatBootSector const boot = fat16(1, 30000, 120);
    FatGrowthLayout layout;
    EXPECT_FALSE(FatGrowthLayout::plan(boot, 60000, &layout));
}

// Tables that grow by more than the volume does would leave fewer clusters than
// the volume holds: the old last clusters would lie beyond the new end.
TEST(FatGrowthLayoutTest, NoLayoutLeavesFewerClustersThanTheVolumeHas)
{
    struct Case {
        char const* name;
        uint32_t numFATs;
        uint32_t rootEntries;
        uint32_t total;
        uint32_t fatSize;
        uint64_t newSize;
    };
    // 128 FAT32 copies of 360 sectors; a FAT32 volume with 20 sectors of fixed root
    // directory; 255 full FAT16 copies.
    for (Case const c : { Case { "many FAT32 copies", 128, 0, 79232, 360, 92160 },
                          Case { "FAT32 with a root directory", 2, 309, 79232, 620, 79300 },
                          Case { "many FAT16 copies", 255, 512, 153460, 200, 153560 } }) {
        std::vector<uint8_t> block(512, 0);
        ByteOrder::writeLe16(block.data() + 0x0B, 512);
        block[0x0D] = 1;
        ByteOrder::writeLe16(block.data() + 0x0E, 32);
        block[0x10] = uint8_t(c.numFATs);
        ByteOrder::writeLe16(block.data() + 0x11, uint16_t(c.rootEntries));
        ByteOrder::writeLe32(block.data() + 0x20, c.total);
        if (c.rootEntries == 512) {
            block[0x0D] = 2;
            ByteOrder::writeLe16(block.data() + 0x16, uint16_t(c.fatSize));
        } else {
            ByteOrder::writeLe32(block.data() + 0x24, c.fatSize);
            ByteOrder::writeLe32(block.data() + 0x2C, 2);
        }
        FatBootSector boot;
        ASSERT_EQ(FatBootSector::decode(block.data(), 512, boot), FatBootSector::Valid) << c.name;
        FatGrowthLayout layout;
        if (!FatGrowthLayout::plan(boot, c.newSize, &layout))
            continue;
        EXPECT_GE(layout.newCount, boot.clusterCount) << c.name;
        // The old last cluster lands inside the new size.
        uint32_t const lastBlock = boot.totalSectors - 1;
        EXPECT_LT(uint64_t(lastBlock) + layout.shift(boot, boot.numFATs + 2), c.newSize) << c.name;
        uint32_t const newData = layout.newReserved + boot.numFATs * layout.newFat
            + (layout.kind == FatGrowthLayout::Fat16ToFat32 ? 0 : boot.rootDirSectors);
        EXPECT_EQ(boot.firstDataSector + layout.shift(boot, boot.numFATs + 2), newData) << c.name;
        // Every cluster the new count names lies inside the new size.
        EXPECT_LE(uint64_t(newData) + uint64_t(layout.newCount) * boot.sectorsPerCluster, c.newSize) << c.name;
    }
}

}
