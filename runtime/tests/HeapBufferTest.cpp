/*
 * Checks a heap buffer against a fake kernel by its size, truth value and byte pointer, which must
 * agree: an empty buffer reports 0, false and null. One test dirties a slot, frees it and takes it
 * again zero-filled; another makes the kernel refuse memory. The fixture resets the shared kernel
 * before a test starts.
 */
#include "runtime/HeapBuffer.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class HeapBufferTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(HeapBufferTest, SizesAndTheSizesThatGiveAnEmptyBuffer)
{
    struct Case {
        uint32_t blockSize;
        uint32_t count;
        uint32_t size; // 0: empty
    };
    Case const cases[] = {
        { 512, 1, 512 }, { 4096, 3, 12288 },      { 0, 5, 0 },
        { 512, 0, 0 },   { 0x10000, 0x10001, 0 }, // past 32 bits: refused, not wrapped to a 64 KiB buffer
    };
    for (Case const& c : cases) {
        HeapBuffer buffer(c.blockSize, c.count);
        EXPECT_EQ(buffer.size(), c.size) << c.blockSize << " x " << c.count;
        EXPECT_EQ(bool(buffer), c.size != 0);
        EXPECT_EQ(buffer.bytes() != nullptr, c.size != 0);
    }
    HeapBuffer single(100);
    EXPECT_EQ(single.size(), 100u);
    EXPECT_TRUE(HeapBuffer(0).bytes() == nullptr);
}

TEST_F(HeapBufferTest, ScopeEndFreesAndZeroFillClearsReusedMemory)
{
    uint8_t* first = nullptr;
    {
        HeapBuffer buffer(200);
        ASSERT_TRUE(buffer);
        first = buffer.bytes();
        // Leaves nonzero bytes behind in the slot; on fresh memory a missing clear could go
        // unnoticed.
        memset(first, 0xA5, buffer.size());
    }
    // The freed slot is the lowest free one of its class: the next buffer gets it.
    HeapBuffer zeroed(200, HeapBuffer::Fill::zero);
    ASSERT_EQ(zeroed.bytes(), first);
    for (uint32_t i = 0; i < zeroed.size(); ++i)
        ASSERT_EQ(zeroed.bytes()[i], 0) << i;
}

TEST_F(HeapBufferTest, ShortMemoryGivesAnEmptyBuffer)
{
    // 8192 bytes exceed the largest slot of 1904, so the buffer needs pages of its own and meets
    // the refused commit. The zero fill then has no block to clear.
    kernel.answerOnce(KernelCall::vmemCommit, [](KernelCallBlock& block) { block.result = 0; });
    HeapBuffer buffer(8192, HeapBuffer::Fill::zero);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.size(), 0u);
}

}
