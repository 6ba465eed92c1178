#include "copyengine/image/BlockBuffer.h"

#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imagetest;

namespace {

class BlockBufferTest : public ImageTest {
protected:
    static bool put(BlockBuffer& buffer, uint64_t block, char fill)
    {
        return buffer.put(block, BytesInStrm::create(std::string(buffer.blockSize(), fill)));
    }
};

TEST_F(BlockBufferTest, FillsUpAndHandsOutInOrder)
{
    Ref<BlockBuffer> buffer = BlockBuffer::create(3 * 16 + 15, 16);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->capacityBlocks(), 3u);
    EXPECT_TRUE(put(*buffer, 7, 'a'));
    EXPECT_TRUE(put(*buffer, 9, 'b'));
    EXPECT_TRUE(put(*buffer, 10, 'c'));
    EXPECT_FALSE(put(*buffer, 11, 'd'));

    Ref<DataBuffer> out(new DataBuffer());
    uint64_t block = 0;
    std::vector<std::string> seen;
    while (buffer->next(out, &block)) {
        EXPECT_EQ(out->position, 0u);
        seen.push_back(std::to_string(block) + std::string(reinterpret_cast<char*>(out->data), out->length));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string> { "7" + std::string(16, 'a'), "9" + std::string(16, 'b'),
                                          "10" + std::string(16, 'c') }));

    buffer->reset();
    EXPECT_FALSE(buffer->next(out, &block));
    EXPECT_TRUE(put(*buffer, 1, 'e'));
}

TEST_F(BlockBufferTest, RunsOfFollowingNumbersComeAtOnce)
{
    std::vector<uint8_t> memory(6 * 4);
    Ref<BlockBuffer> buffer = BlockBuffer::create(memory.data(), uint32_t(memory.size()), 4);
    ASSERT_TRUE(buffer);
    for (uint64_t block : { 5, 6, 7, 9, 10, 3 })
        EXPECT_TRUE(put(*buffer, block, char('0' + block)));

    struct Expected {
        uint64_t first;
        uint32_t count;
        size_t offset;
    } const runs[] = { { 5, 3, 0 }, { 9, 2, 12 }, { 3, 1, 20 } };
    for (auto const& r : runs) {
        uint8_t* data = nullptr;
        uint64_t first = 0;
        uint32_t count = 0;
        ASSERT_TRUE(buffer->peekRun(&data, &first, &count));
        ASSERT_TRUE(buffer->takeRun(&data, &first, &count));
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(data, memory.data() + r.offset);
        EXPECT_EQ(data[0], uint8_t('0' + r.first));
    }
    uint8_t* data = nullptr;
    uint64_t first = 0;
    uint32_t count = 0;
    EXPECT_FALSE(buffer->takeRun(&data, &first, &count));
    EXPECT_FALSE(buffer->peekRun(&data, &first, &count));
}

TEST_F(BlockBufferTest, SizesThatHoldNoBlock)
{
    EXPECT_FALSE(BlockBuffer::create(4096, 0));
    uint8_t memory[8];
    EXPECT_FALSE(BlockBuffer::create(memory, sizeof memory, 0));
    Ref<BlockBuffer> tiny = BlockBuffer::create(100, 512);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->capacityBlocks(), 0u);
    EXPECT_FALSE(put(*tiny, 0, 'x'));
}

}
