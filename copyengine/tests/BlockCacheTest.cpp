#include "copyengine/BlockCache.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class BlockCacheTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        device = MemoryBlockDev::create(1000);
        for (uint32_t b = 0; b < 1000; ++b)
            std::memset(device->block(b), int(b & 0xFF), 512);
        device->clearWrittenBlocks();
    }

    Ref<MemoryBlockDev> device;
};

TEST_F(BlockCacheTest, SmallSequentialWritesGoOutAsWholeBlocks)
{
    Ref<BlockCache> cache = BlockCache::create(device);
    uint8_t entry[32];
    for (uint32_t i = 0; i < 40; ++i) {
        std::memset(entry, int(0xA0 + i), sizeof entry);
        ASSERT_EQ(cache->write(10, i * 32, entry, 32), 32u);
    }
    EXPECT_TRUE(device->writtenBlocks().empty());
    EXPECT_TRUE(cache->writeBack());
    // 40 entries fill two blocks and half a third; the rest of the third is kept.
    EXPECT_EQ(device->writtenBlocks(), (std::vector<uint32_t> { 10, 11, 12 }));
    EXPECT_EQ(device->block(11)[0], 0xA0 + 16);
    EXPECT_EQ(device->block(12)[255], 0xA0 + 39);
    EXPECT_EQ(device->block(12)[256], 12);
    EXPECT_TRUE(cache->writeBack());
    EXPECT_EQ(device->writtenBlocks().size(), 3u);
}

TEST_F(BlockCacheTest, ReadsSeeWritesAndMovingTheWindowWritesBack)
{
    Ref<BlockCache> cache = BlockCache::create(device);
    uint8_t bytes[600];
    std::memset(bytes, 0x77, sizeof bytes);
    ASSERT_EQ(cache->write(5, 300, bytes, 600), 600u);
    uint8_t back[1024] = {};
    ASSERT_EQ(cache->read(5, 0, back, 1024), 1024u);
    EXPECT_EQ(back[299], 5);
    EXPECT_EQ(back[300], 0x77);
    EXPECT_EQ(back[899], 0x77);
    EXPECT_EQ(back[900], 6);
    // A block beyond the window (128 blocks of 512) moves it.
    ASSERT_EQ(cache->read(500, 0, back, 10), 10u);
    EXPECT_EQ(back[0], 500 & 0xFF);
    EXPECT_EQ(device->writtenBlocks(), (std::vector<uint32_t> { 5, 6 }));
    EXPECT_EQ(device->block(6)[387], 0x77);
    EXPECT_EQ(device->block(6)[388], 6);
}

TEST_F(BlockCacheTest, TransfersStopAtTheDevicesEnd)
{
    Ref<BlockCache> cache = BlockCache::create(device);
    uint8_t bytes[1024] = {};
    EXPECT_EQ(cache->read(999, 0, bytes, 1024), 512u);
    EXPECT_EQ(cache->write(999, 256, bytes, 1024), 256u);
    EXPECT_EQ(cache->read(1000, 0, bytes, 1), 0u);
}

TEST_F(BlockCacheTest, DataThatCannotBeWrittenBackIsKept)
{
    Ref<BlockCache> cache = BlockCache::create(GuardedBlockDev::create(device, false));
    uint8_t bytes[16];
    std::memset(bytes, 0x55, sizeof bytes);
    ASSERT_EQ(cache->write(3, 0, bytes, 16), 16u);
    EXPECT_FALSE(cache->writeBack());
    // The window cannot move while its data is dirty; it still reads its own bytes.
    EXPECT_EQ(cache->read(900, 0, bytes, 1), 0u);
    uint8_t back[16] = {};
    EXPECT_EQ(cache->read(3, 0, back, 16), 16u);
    EXPECT_EQ(back[15], 0x55);
    EXPECT_NE(logText().find("Unable to write back block 3"), std::string::npos);
}

TEST_F(BlockCacheTest, ABadBlockFurtherOnDoesNotFailTheBlocksBeforeIt)
{
    device->failReadOf(20);
    Ref<BlockCache> cache = BlockCache::create(device);
    uint8_t bytes[512];
    EXPECT_EQ(cache->read(10, 0, bytes, 512), 512u);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(cache->read(19, 0, bytes, 1024), 512u);
}

}
