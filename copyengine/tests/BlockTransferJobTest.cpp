#include "copyengine/BlockTransferJob.h"
#include "copyengine/BlockShift.h"
#include "copyengine/ThreadPool.h"
#include "copyengine/image/ConstantShift.h"

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/PMem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t blockSize = 512;

// Blocks below `from` stay, the others move by `by`.
class StepShift final : public BlockShift {
public:
    StepShift(uint32_t from, uint32_t by)
        : m_from(from)
        , m_by(by)
    {
    }
    uint32_t shift(uint32_t block) override { return block < m_from ? 0 : m_by; }

private:
    uint32_t m_from;
    uint32_t m_by;
};

class BlockTransferJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().reset();
        device = MemoryBlockDev::create(32, blockSize);
        memory = PMem::create(16 * blockSize, false, 0);
        ASSERT_TRUE(device && memory);
        device->attach(memory);
        // Memory block k holds the byte k + 1.
        for (uint32_t k = 0; k < 16; ++k)
            std::memset(memory->address(k * blockSize), int(k + 1), blockSize);
    }

    // The marks of the device's blocks (0 for a block never written).
    std::vector<uint8_t> marks()
    {
        std::vector<uint8_t> out;
        for (uint32_t b = 0; b < device->blockCount(); ++b)
            out.push_back(device->block(b)[0]);
        return out;
    }

    Ref<MemoryBlockDev> device;
    Ref<PMem> memory;
};

TEST_F(BlockTransferJobTest, WritesEachBlockAtItsShiftedPlace)
{
    Ref<BlockTransferJob> job = BlockTransferJob::create(Ref<BlockDev>(device));
    ASSERT_TRUE(job);
    // Blocks 2..7 from memory block 1 on; 5..7 move by 20 and 6 of them reach the end.
    job->setWrite(2, 6, blockSize, Ref<BlockShift>(new StepShift(5, 20)));
    job->submit(Ref<ThreadPool>());
    job->wait();
    std::vector<uint8_t> expected(32, 0);
    expected[2] = 2;
    expected[3] = 3;
    expected[4] = 4;
    expected[25] = 5;
    expected[26] = 6;
    expected[27] = 7;
    EXPECT_EQ(marks(), expected);
    EXPECT_EQ(job->blocksAsked(), 6u);
    EXPECT_EQ(job->blocksDone(), 6u);
}

TEST_F(BlockTransferJobTest, StopsAtTheDevicesEnd)
{
    Ref<BlockTransferJob> job = BlockTransferJob::create(Ref<BlockDev>(device));
    ASSERT_TRUE(job);
    Ref<ThreadPool> pool = ThreadPool::create(1);
    ASSERT_TRUE(pool);
    // Four of the eight blocks fit before block 32.
    job->setWrite(0, 8, 0, Ref<BlockShift>(ConstantShift::create(28)));
    job->submit(pool);
    job->wait();
    EXPECT_EQ(job->blocksDone(), 4u);
    std::vector<uint8_t> expected(32, 0);
    for (uint32_t k = 0; k < 4; ++k)
        expected[28 + k] = uint8_t(k + 1);
    EXPECT_EQ(marks(), expected);
    // A start beyond the end moves nothing.
    job->setWrite(40, 2, 0, Ref<BlockShift>());
    job->submit(pool);
    job->wait();
    EXPECT_EQ(job->blocksDone(), 0u);
    pool->shutdown();
}

TEST_F(BlockTransferJobTest, ReadsThroughTheShiftIntoTheMemory)
{
    for (uint32_t b = 0; b < 32; ++b)
        std::memset(device->block(b), int(0x80 + b), blockSize);
    Ref<BlockTransferJob> job = BlockTransferJob::create(Ref<BlockDev>(device));
    ASSERT_TRUE(job);
    job->setRead(3, 4, 2 * blockSize, Ref<BlockShift>(ConstantShift::create(10)));
    job->submit(Ref<ThreadPool>());
    job->wait();
    EXPECT_EQ(job->blocksDone(), 4u);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(memory->address((2 + k) * blockSize)[0], 0x80 + 13 + k) << k;
    EXPECT_EQ(memory->address(6 * blockSize)[0], 7);
}

TEST_F(BlockTransferJobTest, AFailedTransferEndsTheJob)
{
    device->setReadOnly(true);
    Ref<BlockTransferJob> job = BlockTransferJob::create(Ref<BlockDev>(device));
    ASSERT_TRUE(job);
    job->setWrite(0, 4, 0, Ref<BlockShift>());
    job->submit(Ref<ThreadPool>());
    job->wait();
    EXPECT_EQ(job->blocksDone(), 0u);
}

}
