#include "copyengine/GuardedBlockDev.h"

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/PMem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class GuardedBlockDevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().reset();
        inner = MemoryBlockDev::create(64);
        inner->setDescription(2, "bus");
        inner->setFlags(0x5);
        std::memset(inner->block(3), 0xAB, 512);
    }

    Ref<MemoryBlockDev> inner;
};

TEST_F(GuardedBlockDevTest, ReadOnlyRefusesBothWritesWithoutCallingTheDevice)
{
    Ref<GuardedBlockDev> guard = GuardedBlockDev::create(inner, false);
    std::vector<uint8_t> block(512, 0x11);
    EXPECT_EQ(guard->write(3, 1, block.data()), 0u);
    Ref<PMem> memory = PMem::create(4096, false, 0);
    guard->attach(memory);
    EXPECT_EQ(inner->attached(), memory);
    EXPECT_EQ(guard->writeShared(3, 1, 0), 0u);
    EXPECT_TRUE(inner->writtenBlocks().empty());
    EXPECT_EQ(inner->block(3)[0], 0xAB);
}

TEST_F(GuardedBlockDevTest, EveryOtherOperationReachesTheDeviceUnchanged)
{
    Ref<GuardedBlockDev> guard = GuardedBlockDev::create(inner, false);
    EXPECT_EQ(guard->blockSize(), 512u);
    EXPECT_EQ(guard->blockCount(), 64u);
    std::vector<uint8_t> block(512);
    EXPECT_EQ(guard->read(3, 1, block.data()), 1u);
    EXPECT_EQ(block[100], 0xAB);
    Ref<PMem> memory = PMem::create(4096, false, 0);
    guard->attach(memory);
    EXPECT_EQ(guard->readShared(3, 1, 512), 1u);
    EXPECT_EQ(memory->address(512)[7], 0xAB);
    EXPECT_TRUE(guard->description2()->equals("bus"));
    EXPECT_EQ(guard->flags(), 0x5u);
    guard->setFlags(0x2000000);
    EXPECT_EQ(inner->flags(), 0x2000000u);
    EXPECT_EQ(guard->flagMask(), inner->flagMask());
    EXPECT_EQ(guard->cacheSize(), inner->cacheSize());
    EXPECT_EQ(guard->spare(), inner->spare());
}

TEST_F(GuardedBlockDevTest, WritableForwardsWrites)
{
    Ref<GuardedBlockDev> guard = GuardedBlockDev::create(inner, true);
    std::vector<uint8_t> block(512, 0x22);
    EXPECT_EQ(guard->write(5, 1, block.data()), 1u);
    EXPECT_EQ(inner->block(5)[0], 0x22);
    Ref<PMem> memory = PMem::create(4096, false, 0);
    std::memset(memory->address(0), 0x33, 512);
    guard->attach(memory);
    EXPECT_EQ(guard->writeShared(6, 1, 0), 1u);
    EXPECT_EQ(inner->block(6)[511], 0x33);
}

}
