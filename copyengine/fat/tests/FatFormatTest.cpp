#include "copyengine/fat/tests/support/FatFilesTestSupport.h"

#include "copyengine/fat/FatClusterSizes.h"
#include "runtime/ByteOrder.h"

#include <cstring>

using namespace fatfiles;

namespace {

uint32_t le32(uint8_t const* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

class FatFormatTest : public FatFilesTest {};

}

TEST_F(FatFormatTest, SizesThatFitFat16AreRefusedUnlessFat32IsForced)
{
    struct Case {
        uint32_t blocks;
        bool force;
        bool formatted;
        uint32_t sectorsPerCluster;
    };
    Case const cases[] = {
        { 2097152, false, false, 0 }, { 2097152, true, true, 8 }, { 66599, true, false, 0 },
        { 66599, false, false, 0 },   { 66600, true, true, 1 },   { 4194304, false, true, 8 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = MemoryBlockDev::create(c.blocks);
        EXPECT_EQ(FATVolume::format(device, String::create(), c.force, 0xFFFFFFFF), c.formatted) << c.blocks;
        if (!c.formatted) {
            EXPECT_TRUE(device->writtenBlocks().empty()) << c.blocks;
            continue;
        }
        uint8_t const* boot = device->block(0);
        EXPECT_EQ(boot[0x0D], c.sectorsPerCluster) << c.blocks;
        EXPECT_EQ(le32(boot + 0x20), c.blocks);
        EXPECT_FALSE(device->attached()); // detached again
    }
}

TEST_F(FatFormatTest, BootSectorFsInfoAndFatsHoldTheFixedValues)
{
    uint32_t const blocks = 300000;
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(blocks);
    ASSERT_TRUE(FATVolume::format(device, String::create(), true, 0xFFFFFFFF));
    uint8_t const* boot = device->block(0);
    uint32_t const fatSize = (128 + blocks - 32) / 129;
    EXPECT_EQ(std::memcmp(boot, "\xEB\x3E\x90Korvane\0", 11), 0);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x0B), 512);
    EXPECT_EQ(boot[0x0D], 1);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x0E), 32);
    EXPECT_EQ(boot[0x10], 2);
    EXPECT_EQ(boot[0x15], 0xF8);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x18), 63);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x1A), 255);
    EXPECT_EQ(le32(boot + 0x24), fatSize);
    EXPECT_EQ(le32(boot + 0x2C), 2u);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x30), 1);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x32), 6);
    EXPECT_EQ(boot[0x40], 0x80);
    EXPECT_EQ(boot[0x42], 0x29);
    EXPECT_EQ(le32(boot + 0x43), fixedSerial);
    EXPECT_EQ(std::memcmp(boot + 0x47, "NO NAME    ", 11), 0);
    EXPECT_EQ(std::memcmp(boot + 0x52, "FAT32   ", 8), 0);
    EXPECT_EQ(ByteOrder::readLe16(boot + 0x1FE), 0xAA55);
    EXPECT_EQ(std::memcmp(device->block(6), boot, 512), 0);

    uint8_t const* info = device->block(1);
    EXPECT_EQ(le32(info), 0x41615252u);
    EXPECT_EQ(le32(info + 484), 0x61417272u);
    EXPECT_EQ(le32(info + 488), (blocks - 2 * fatSize - 32) / 1 - 1);
    EXPECT_EQ(le32(info + 492), 3u);
    EXPECT_EQ(le32(info + 508), 0xAA550000u);

    for (uint32_t fat : { 32u, 32u + fatSize }) {
        uint8_t const* first = device->block(fat);
        EXPECT_EQ(le32(first), 0x0FFFFFF8u);
        EXPECT_EQ(le32(first + 4), 0x0FFFFFFFu);
        EXPECT_EQ(le32(first + 8), 0x0FFFFFF8u);
        EXPECT_EQ(le32(first + 12), 0u);
    }
    // No label: no entry in the root cluster.
    EXPECT_EQ(device->block(32 + 2 * fatSize)[0], 0);
    EXPECT_NE(logText().find("INFO] Creating PMem, size = 65536"), std::string::npos);
}

TEST_F(FatFormatTest, ALabelGoesIntoTheBootSectorAndARootEntryCutToElevenCharacters)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(70000);
    ASSERT_TRUE(FATVolume::format(device, text("KORVANE DISK1"), true, 0xFFFFFFFF));
    uint32_t const fatSize = (128 + 70000 - 32) / 129;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(device->block(0) + 0x47), 11), "KORVANE DIS");
    uint8_t const* entry = device->block(32 + 2 * fatSize);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(entry), 11), "KORVANE DIS");
    EXPECT_EQ(entry[11], 0x08);
    EXPECT_EQ(ByteOrder::readLe16(entry + 14), fixedTime);
    EXPECT_EQ(ByteOrder::readLe16(entry + 22), fixedTime);
    EXPECT_EQ(ByteOrder::readLe16(entry + 16), fixedDate);
    EXPECT_EQ(ByteOrder::readLe16(entry + 18), fixedDate);
    EXPECT_EQ(ByteOrder::readLe16(entry + 24), fixedDate);
    EXPECT_EQ(entry[32], 0);
    Ref<FATVolume> volume = FATVolume::create(device);
    ASSERT_TRUE(volume);
    EXPECT_EQ(str(volume->getVolumeLabel()), "KORVANE");

    device = MemoryBlockDev::create(70000);
    ASSERT_TRUE(FATVolume::format(device, text("SHORT"), true, 0xFFFFFFFF));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(device->block(0) + 0x47), 11), "SHORT      ");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(device->block(32 + 2 * fatSize)), 11), "SHORT      ");
}

TEST_F(FatFormatTest, AShortWriteEndsTheFormatWithFalse)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(70000);
    device->setReadOnly(true);
    EXPECT_FALSE(FATVolume::format(device, String::create(), true, 0xFFFFFFFF));
    EXPECT_FALSE(device->attached());
}

TEST_F(FatFormatTest, ClusterSizeTablesAreSearchedFromTheTop)
{
    struct Case {
        uint32_t blocks;
        bool fat16;
        uint32_t fat16Size;
        bool fat32;
        uint32_t fat32Size;
    };
    Case const cases[] = {
        { 8399, true, 0, true, 0 },         { 8400, true, 2, true, 0 },         { 32679, true, 2, true, 0 },
        { 32680, true, 4, true, 0 },        { 4194303, true, 64, true, 8 },     { 4194304, false, 0, true, 8 },
        { 16777215, false, 0, true, 8 },    { 16777216, false, 0, true, 16 },   { 67108864, false, 0, true, 64 },
        { 0xFFFFFFFE, false, 0, true, 64 }, { 0xFFFFFFFF, false, 0, false, 0 },
    };
    for (Case const& c : cases) {
        uint32_t size = 99;
        EXPECT_EQ(FatClusterSizes::fat16(c.blocks, &size), c.fat16) << c.blocks;
        if (c.fat16) {
            EXPECT_EQ(size, c.fat16Size) << c.blocks;
        }
        size = 99;
        EXPECT_EQ(FatClusterSizes::fat32(c.blocks, &size), c.fat32) << c.blocks;
        if (c.fat32) {
            EXPECT_EQ(size, c.fat32Size) << c.blocks;
        }
    }
}
