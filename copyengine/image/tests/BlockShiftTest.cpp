#include "copyengine/image/ConstantShift.h"
#include "copyengine/image/FatGrowthMap.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class BlockShiftTest : public imagetest::ImageTest {};

struct Boot {
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerCluster = 4;
    uint32_t reserved = 4;
    uint32_t numFATs = 2;
    uint32_t rootEntries = 512;
    uint32_t totalSectors = 100000;
    uint32_t fatSize = 100;
    bool fat32 = false;
};

std::vector<uint8_t> bootSector(Boot const& b)
{
    std::vector<uint8_t> block(512, 0);
    block[0] = 0xEB;
    ByteOrder::writeLe16(block.data() + 11, uint16_t(b.bytesPerSector));
    block[13] = uint8_t(b.sectorsPerCluster);
    ByteOrder::writeLe16(block.data() + 14, uint16_t(b.reserved));
    block[16] = uint8_t(b.numFATs);
    ByteOrder::writeLe16(block.data() + 17, uint16_t(b.rootEntries));
    if (b.totalSectors < 0x10000)
        ByteOrder::writeLe16(block.data() + 19, uint16_t(b.totalSectors));
    else
        ByteOrder::writeLe32(block.data() + 32, b.totalSectors);
    if (b.fat32) {
        ByteOrder::writeLe32(block.data() + 36, b.fatSize);
        ByteOrder::writeLe32(block.data() + 44, 2);
    } else {
        ByteOrder::writeLe16(block.data() + 22, uint16_t(b.fatSize));
    }
    ByteOrder::writeLe16(block.data() + 510, 0xAA55);
    return block;
}

Boot fat32Volume()
{
    Boot b;
    b.sectorsPerCluster = 1;
    b.reserved = 32;
    b.rootEntries = 0;
    b.totalSectors = 70000;
    b.fatSize = 543;
    b.fat32 = true;
    return b;
}

TEST_F(BlockShiftTest, ConstantShiftMovesEveryBlockAlike)
{
    Ref<ConstantShift> shift = ConstantShift::create(77);
    ASSERT_TRUE(shift);
    for (uint32_t block : { 0u, 1u, 12345u, 0xFFFFFFFFu })
        EXPECT_EQ(shift->shift(block), 77u) << block;
}

// The shift of the first block of each area: reserved, FAT copy 0 and 1, root
// directory, data; base 0.
TEST_F(BlockShiftTest, Fat16GrowthShiftsEachAreaByTheTablesBeforeIt)
{
    Boot const b;
    std::vector<uint8_t> const boot = bootSector(b);
    uint32_t const root = b.reserved + 2 * b.fatSize;
    uint32_t const data = root + 32;
    struct Case {
        uint64_t size;
        uint32_t reserved, fat0, fat1, rootDir, dataArea;
    };
    // 200000: FAT16 stays, 195 sectors a FAT. 300000: FAT32 with 585 sectors a FAT,
    // 28 more reserved sectors and no fixed root directory.
    for (Case const c : { Case { 200000, 0, 0, 95, 190, 190 }, Case { 300000, 0, 28, 28 + 485, 966, 966 } }) {
        Ref<FatGrowthMap> map = FatGrowthMap::create(c.size, 0, boot.data());
        ASSERT_TRUE(map) << c.size;
        EXPECT_EQ(map->shift(0), c.reserved) << c.size;
        EXPECT_EQ(map->shift(b.reserved - 1), c.reserved) << c.size;
        EXPECT_EQ(map->shift(b.reserved), c.fat0) << c.size;
        EXPECT_EQ(map->shift(b.reserved + b.fatSize - 1), c.fat0) << c.size;
        EXPECT_EQ(map->shift(b.reserved + b.fatSize), c.fat1) << c.size;
        EXPECT_EQ(map->shift(root - 1), c.fat1) << c.size;
        EXPECT_EQ(map->shift(root), c.rootDir) << c.size;
        EXPECT_EQ(map->shift(data), c.dataArea) << c.size;
        EXPECT_EQ(map->shift(b.totalSectors - 1), c.dataArea) << c.size;
    }
}

TEST_F(BlockShiftTest, BlocksCountFromTheVolumesFirstBlock)
{
    Boot const b = fat32Volume();
    std::vector<uint8_t> const boot = bootSector(b);
    uint32_t const base = 63;
    Ref<FatGrowthMap> map = FatGrowthMap::create(300000, base, boot.data());
    ASSERT_TRUE(map);
    uint32_t const growth = 2326 - b.fatSize;
    EXPECT_EQ(map->shift(0), 0u);
    EXPECT_EQ(map->shift(base + 1), 0u);
    EXPECT_EQ(map->shift(base + b.reserved), 0u);
    EXPECT_EQ(map->shift(base + b.reserved + b.fatSize), growth);
    EXPECT_EQ(map->shift(base + b.reserved + 2 * b.fatSize), 2 * growth);
}

// Volumes whose tables stay as they are: a map that moves nothing.
TEST_F(BlockShiftTest, TablesThatDoNotGrowMoveNothing)
{
    Boot fat12;
    fat12.sectorsPerCluster = 1;
    fat12.reserved = 1;
    fat12.rootEntries = 224;
    fat12.totalSectors = 4000;
    fat12.fatSize = 12;
    Boot wideClusters; // no FAT16 size row has 128 sectors a cluster
    wideClusters.sectorsPerCluster = 128;
    wideClusters.totalSectors = 4000000;
    wideClusters.fatSize = 123;
    for (Boot const& b : { fat12, wideClusters }) {
        std::vector<uint8_t> const boot = bootSector(b);
        for (uint64_t size : { uint64_t(b.totalSectors) + 1, uint64_t(b.totalSectors) * 2, uint64_t(0x10000000) }) {
            Ref<FatGrowthMap> map = FatGrowthMap::create(size, 0, boot.data());
            ASSERT_TRUE(map) << b.totalSectors << " " << size;
            for (uint32_t block : { 0u, b.reserved, b.reserved + b.fatSize, b.totalSectors - 1 })
                EXPECT_EQ(map->shift(block), 0u) << b.totalSectors << " " << size << " " << block;
        }
    }
}

TEST_F(BlockShiftTest, NoMapForWhatCannotGrow)
{
    Boot smallSectors;
    smallSectors.bytesPerSector = 256;
    Boot oddClusters;
    oddClusters.sectorsPerCluster = 3;
    Boot noReserved;
    noReserved.reserved = 0;
    Boot noTables;
    noTables.numFATs = 0;
    struct Case {
        char const* name;
        std::vector<uint8_t> boot;
        uint64_t size;
    };
    std::vector<uint8_t> ntfs(512, 0);
    ntfs[0] = 0xEB;
    std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
    ByteOrder::writeLe16(ntfs.data() + 11, 512);
    ntfs[13] = 8;
    ByteOrder::writeLe16(ntfs.data() + 510, 0xAA55);
    Case const cases[] = {
        { "256 bytes a sector", bootSector(smallSectors), 200000 },
        { "3 sectors a cluster", bootSector(oddClusters), 200000 },
        { "no reserved sectors", bootSector(noReserved), 200000 },
        { "no FAT copies", bootSector(noTables), 200000 },
        { "same size", bootSector(Boot()), 100000 },
        { "smaller", bootSector(Boot()), 90000 },
        { "too many cluster units", bootSector(fat32Volume()), 0x10000001ull },
        { "NTFS", ntfs, 200000 },
    };
    for (Case const& c : cases)
        EXPECT_FALSE(FatGrowthMap::create(c.size, 0, c.boot.data())) << c.name;
    EXPECT_FALSE(FatGrowthMap::create(200000, 0, nullptr));
}

}
