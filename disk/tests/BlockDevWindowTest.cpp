#include "disk/BlockDevWindow.h"
#include "disk/tests/support/DiskTestEnvironment.h"

#include <vector>

using BlockDevWindowTest = DiskTest;

TEST_F(BlockDevWindowTest, WindowIsCutToTheInnerDevice)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    struct Case {
        uint32_t first;
        uint32_t last;
        uint32_t count;
    } const cases[] = { { 10, 19, 10 },  { 90, 500, 10 }, { 99, 99, 1 },
                        { 100, 120, 0 }, { 20, 19, 0 },   { 0, 0xFFFFFFFF, 100 } };
    for (Case const& c : cases)
        EXPECT_EQ(BlockDevWindow::create(memory, c.first, c.last)->blockCount(), c.count) << c.first << "-" << c.last;
    EXPECT_EQ(BlockDevWindow::create(Ref<BlockDev>(), 0, 10)->blockCount(), 0u);
}

TEST_F(BlockDevWindowTest, TransfersAreOffsetAndCut)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    memory->setDescription(3, "three");
    Ref<BlockDev> window = BlockDevWindow::create(memory, 10, 19);
    std::vector<uint8_t> buffer(3 * 512, 0x42);
    EXPECT_EQ(window->write(8, 3, buffer.data()), 2u);
    EXPECT_EQ(memory->writtenBlocks(), (std::vector<uint32_t> { 18, 19 }));
    EXPECT_EQ(window->write(10, 1, buffer.data()), 0u);
    EXPECT_EQ(window->read(0xFFFFFFFF, 1, buffer.data()), 0u);
    memory->block(10)[0] = 7;
    EXPECT_EQ(window->read(0, 1, buffer.data()), 1u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(window->blockSize(), 512u);
    EXPECT_EQ(toStd(window->description3()), "three");
    window->setFlags(0x2000000);
    EXPECT_EQ(memory->flags(), 0x2000000u);
    EXPECT_EQ(window->cacheSize(), 0x1234u);
}
