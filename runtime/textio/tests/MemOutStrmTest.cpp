#include "runtime/textio/MemOutStrm.h"

#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class MemOutStrmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        stream = MemOutStrm::create();
        ASSERT_TRUE(stream);
    }
    void TearDown() override { kernel->reset(); }

    std::string contents() { return std::string(static_cast<char*>(stream->data()), stream->size()); }

    FakeKernel* kernel = nullptr;
    Ref<MemOutStrm> stream;
};

TEST_F(MemOutStrmTest, StartsWithoutABuffer)
{
    EXPECT_EQ(stream->size(), 0u);
    EXPECT_EQ(stream->capacity(), 0u);
    EXPECT_EQ(stream->data(), nullptr);
    EXPECT_FALSE(stream->seek(0));
}

TEST_F(MemOutStrmTest, GrowsToTheWriteOrTwiceThePosition)
{
    EXPECT_EQ(stream->write("abc", 3), 3u);
    EXPECT_EQ(stream->capacity(), 3u); // max(0 + 3, 0)
    EXPECT_EQ(stream->write("d", 1), 1u);
    EXPECT_EQ(stream->capacity(), 6u); // max(3 + 1, 2 * 3)
    EXPECT_EQ(stream->write("efghijklmn", 10), 10u);
    EXPECT_EQ(stream->capacity(), 14u); // max(4 + 10, 2 * 4)
    EXPECT_EQ(stream->size(), 14u);
    EXPECT_EQ(contents(), "abcdefghijklmn");
}

TEST_F(MemOutStrmTest, SeekOverwritesAndOnlyReachesBelowTheSize)
{
    stream->write("abcdef", 6);
    EXPECT_TRUE(stream->seek(2));
    EXPECT_EQ(stream->write("XY", 2), 2u);
    EXPECT_EQ(contents(), "abXYef");
    EXPECT_FALSE(stream->seek(6));
    EXPECT_TRUE(stream->seek(5));
    // Writing past the end from there grows the size.
    EXPECT_EQ(stream->write("123", 3), 3u);
    EXPECT_EQ(contents(), "abXYe123");
}

TEST_F(MemOutStrmTest, Resize)
{
    stream->write("abcdef", 6);
    uint32_t capacity = stream->capacity();

    // 0 only rewinds.
    EXPECT_TRUE(stream->resize(0));
    EXPECT_EQ(stream->size(), 6u);
    EXPECT_EQ(stream->write("Z", 1), 1u);
    EXPECT_EQ(contents(), "Zbcdef");

    // Within the capacity: the size is cut and a position past it goes back to 0.
    stream->seek(5);
    EXPECT_TRUE(stream->resize(3));
    EXPECT_EQ(stream->size(), 3u);
    EXPECT_EQ(stream->capacity(), capacity);
    EXPECT_EQ(stream->write("Q", 1), 1u);
    EXPECT_EQ(contents(), "Qbc");

    // A position below the new size stays.
    stream->seek(1);
    EXPECT_TRUE(stream->resize(2));
    EXPECT_EQ(stream->write("R", 1), 1u);
    EXPECT_EQ(contents(), "QR");

    // Above the capacity: exactly that size, the position kept; only the bytes
    // below the old size move to the new block, the rest read 0.
    EXPECT_TRUE(stream->resize(10));
    EXPECT_EQ(stream->capacity(), 10u);
    EXPECT_EQ(stream->size(), 10u);
    EXPECT_EQ(contents(), std::string("QR\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(stream->write("S", 1), 1u);
    EXPECT_EQ(contents().substr(0, 3), "QRS");
}

TEST_F(MemOutStrmTest, NoMemoryChangesNothing)
{
    stream->write("abc", 3);
    // Blocks above a page come straight from the kernel; refuse them.
    kernel->answer(KernelCall::vmemCommit, [](KernelCallBlock& block) { block.result = 0; });
    void* data = stream->data();

    EXPECT_FALSE(stream->resize(100000));
    EXPECT_EQ(stream->write(std::string(100000, 'x').data(), 100000), 0u);
    EXPECT_EQ(stream->size(), 3u);
    EXPECT_EQ(stream->capacity(), 3u);
    EXPECT_EQ(stream->data(), data);
    EXPECT_EQ(contents(), "abc");
}

TEST_F(MemOutStrmTest, AWriteThatWouldPassFourGigabytesIsRefused)
{
    stream->write("abc", 3);
    EXPECT_EQ(stream->write("x", 0xFFFFFFFFu), 0u);
    EXPECT_EQ(stream->size(), 3u);
}

}
