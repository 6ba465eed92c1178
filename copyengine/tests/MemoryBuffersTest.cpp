#include "copyengine/DataBuffer.h"
#include "copyengine/MemBufferStream.h"
#include "copyengine/PMemWindow.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class MemoryBuffersTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start().reset(); }
};

TEST_F(MemoryBuffersTest, StreamTakesWhatStillFits)
{
    Ref<MemBufferStream> stream(new MemBufferStream(10));
    ASSERT_EQ(stream->capacity, 10u);
    EXPECT_TRUE(stream->owned);
    EXPECT_EQ(stream->write("12345678", 8), 8u);
    EXPECT_EQ(stream->write("abcde", 5), 2u);
    EXPECT_EQ(stream->write("xyz", 3), 0u);
    EXPECT_EQ(stream->position, 10u);
    EXPECT_EQ(std::memcmp(stream->data, "12345678ab", 10), 0);
}

TEST_F(MemoryBuffersTest, ResetPointsAtTheCallersMemory)
{
    Ref<MemBufferStream> stream(new MemBufferStream(64));
    stream->write("old", 3);
    char memory[4] = {};
    stream->reset(memory, sizeof memory);
    EXPECT_FALSE(stream->owned);
    EXPECT_EQ(stream->position, 0u);
    EXPECT_EQ(stream->write("hello", 5), 4u);
    EXPECT_EQ(std::memcmp(memory, "hell", 4), 0);
    // Dropping the stream leaves the caller's memory alone (ASan would see a bad free).
    stream.release();
    EXPECT_EQ(memory[0], 'h');

    Ref<MemBufferStream> empty(new MemBufferStream());
    EXPECT_EQ(empty->write("a", 1), 0u);
}

TEST_F(MemoryBuffersTest, DataBufferReadsUpToItsLength)
{
    char bytes[] = "abcdef";
    Ref<DataBuffer> buffer(new DataBuffer(bytes, 6));
    char out[8] = {};
    EXPECT_EQ(buffer->read(out, 4), 4u);
    EXPECT_EQ(buffer->read(out + 4, 4), 2u);
    EXPECT_EQ(std::memcmp(out, "abcdef", 6), 0);
    EXPECT_EQ(buffer->read(out, 4), 0u);
    // Users point it at new bytes through its fields.
    buffer->data = reinterpret_cast<uint8_t*>(bytes) + 1;
    buffer->position = 0;
    buffer->length = 2;
    EXPECT_EQ(buffer->read(out, 8), 2u);
    EXPECT_EQ(out[0], 'b');
}

TEST_F(MemoryBuffersTest, WindowIsARangeOfTheInnerBlock)
{
    Ref<PMem> inner = PMem::create(0x40000, false, 0);
    ASSERT_TRUE(inner);
    Ref<PMemWindow> window(new PMemWindow(inner, 0x10000, 0x20000));
    EXPECT_EQ(window->size(), 0x20000u);
    EXPECT_EQ(window->address(0), inner->address(0x10000));
    EXPECT_EQ(window->address(0x1FFFF), inner->address(0x2FFFF));
    EXPECT_EQ(window->address(0x20000), nullptr);
    EXPECT_EQ(window->offset(), 0x10000u);
    // The window keeps the inner block alive.
    uint8_t* start = window->address(0);
    inner.release();
    start[0] = 1;
    EXPECT_EQ(window->address(0)[0], 1);
}

}
