/*
 * Pulls streams out of BlockStreamWriter and compares them byte for byte with streams put together
 * from headers, counts and pattern blocks. The writer takes runs of used blocks, reads them from a
 * test device through a transfer buffer and hands out at most the budget of each call. The cases
 * cover how runs, buffer size and budget shape the groups and chunks, and how each error mode
 * treats blocks that cannot be read. The pattern depends on the block number, so data from a wrong
 * place on the device does not match.
 */
#include "copyengine/image/BlockStreamWriter.h"

#include "copyengine/PMemWindow.h"
#include "copyengine/image/tests/support/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace imagetest;

namespace {

class BlockStreamWriterTest : public ImageTest {
protected:
    Ref<BlockStreamWriter> writer(Source const& source, std::vector<UsedRun> runs, uint32_t errorMode,
                                  uint64_t blockOffset = 0)
    {
        return BlockStreamWriter::create(source.device, RunListExtents::create(std::move(runs)), blockOffset,
                                         source.memory, errorMode);
    }

    static std::string read(BlockStreamWriter& writer, uint32_t budget)
    {
        std::string bytes(budget, '\0');
        // Cut to the bytes really given, so an empty string means that the call produced nothing.
        bytes.resize(writer.read(bytes.data(), budget));
        return bytes;
    }

    // The bytes of the device blocks from first to last, both included, without any header or
    // count.
    static std::string blocks(uint32_t first, uint32_t last, uint32_t blockSize)
    {
        std::string bytes;
        for (uint32_t k = first; k <= last; ++k)
            bytes += patternBlock(k, blockSize);
        return bytes;
    }
};

TEST_F(BlockStreamWriterTest, NoRunGivesTheEndHeaderAlone)
{
    Source source = Source::make(16, 512, 8);
    Ref<BlockStreamWriter> w = writer(source, {}, BlockStreamWriter::retryByHalves);
    ASSERT_TRUE(w);
    // One byte short of the 22-byte header. Headers are not split, so nothing comes out, and
    // isDone has to be asked to tell this from the end of the stream.
    EXPECT_EQ(read(*w, 21), "");
    EXPECT_FALSE(w->isDone());
    EXPECT_EQ(hexBytes(read(*w, 4096)), hexBytes(endHeader()));
    EXPECT_EQ(read(*w, 4096), "");
    EXPECT_EQ(w->blocksWritten(), 0u);
    EXPECT_EQ(w->highestBlock(), 0u);
}

TEST_F(BlockStreamWriterTest, OneRunThenTheEndHeaderOnTheNextCall)
{
    Source source = Source::make(16, 512, 128);
    Ref<BlockStreamWriter> w = writer(source, { { 5, 7 } }, BlockStreamWriter::retryByHalves);
    // The budget has ample room for the end header, yet the call stops after the 22 + 4 + 1536
    // bytes of the run. A return below the budget therefore does not mean the end.
    std::string const first = read(*w, 0x10000);
    EXPECT_EQ(first.size(), 22u + 4 + 1536);
    EXPECT_TRUE(first == groupHeader(5) + le32(3) + blocks(5, 7, 512));
    EXPECT_EQ(hexBytes(read(*w, 0x10000)), hexBytes(endHeader()));
    EXPECT_EQ(read(*w, 0x10000), "");
    EXPECT_EQ(w->blocksWritten(), 3u);
    EXPECT_EQ(w->highestBlock(), 7u);
    EXPECT_EQ(w->unreadable(), 0u);
}

TEST_F(BlockStreamWriterTest, LongRunStartsANewGroupEvery0x10000Blocks)
{
    uint32_t const bs = 16;
    uint32_t const start = 3;
    // The buffer has room for all 0x10001 blocks of the run, so the split comes from the group
    // limit and not from the buffer size.
    Source source = Source::make(0x10010, bs, 0x10008);
    Ref<BlockStreamWriter> w = writer(source, { { start, start + 0x10000 } }, BlockStreamWriter::retryByHalves);
    std::string const stream = pullAll(*w, 0x40000);
    // Offset of the second header: 26 + 0x100000 bytes. Behind it come a count of 1, one block and
    // the end header, and the header names block 0x10003, where the first group left off.
    size_t const secondGroup = 22 + 4 + size_t(0x10000) * bs;
    ASSERT_EQ(stream.size(), secondGroup + 22 + 4 + bs + 22);
    EXPECT_EQ(stream.substr(0, 26), groupHeader(start) + le32(0x10000));
    EXPECT_EQ(stream.substr(secondGroup, 26), groupHeader(start + 0x10000) + le32(1));
    EXPECT_EQ(stream.substr(secondGroup + 26, bs), patternBlock(start + 0x10000, bs));
    EXPECT_EQ(stream.substr(stream.size() - 22), endHeader());
    EXPECT_EQ(w->blocksWritten(), 0x10001u);
    EXPECT_EQ(w->highestBlock(), start + 0x10000u);
}

TEST_F(BlockStreamWriterTest, BudgetTooSmallForAHeaderAndItsCount)
{
    Source source = Source::make(16, 512, 8);
    Ref<BlockStreamWriter> w = writer(source, { { 0, 3 } }, BlockStreamWriter::retryByHalves);
    auto out = CaptureOutStrm::create();
    // A header goes out only together with its count, so 22 + 4 = 26 bytes is the least that gets
    // a group started.
    EXPECT_EQ(w->produce(out, 25), 0u);
    EXPECT_EQ(w->produce(out, 26), 26u);
    // The count already promises four blocks though none of their bytes has gone out; later calls
    // have to deliver exactly these 2048 bytes.
    EXPECT_EQ(out->text(), groupHeader(0) + le32(4));
    // The next call goes on with the data, not with the header again.
    EXPECT_EQ(w->produce(out, 3), 3u);
    // Appends the remaining bytes to those captured so far, so that the text covers the whole
    // stream.
    out->pieces.push_back(pullAll(*w, 100));
    EXPECT_TRUE(out->text() == groupHeader(0) + le32(4) + blocks(0, 3, 512) + endHeader());
}

TEST_F(BlockStreamWriterTest, RecordModeNotesWhatCouldNotBeRead)
{
    Source source = Source::make(16, 512, 8);
    source.device->failReadOf(2); // a read stops at the first bad block
    Ref<BlockStreamWriter> w = writer(source, { { 0, 7 } }, BlockStreamWriter::recordBadRanges);
    std::string const stream = pullAll(*w, 0x10000);
    // Block 2 is written as zeros, never with what the buffer held at its place.
    EXPECT_TRUE(stream
                == groupHeader(0) + le32(2) + blocks(0, 1, 512) + le32(1) + std::string(512, '\0') + le32(5)
                    + blocks(3, 7, 512) + endHeader());
    // The refill from block 0 leaves the six blocks 2 to 7 unread, and the refill from block 2
    // leaves the same six again, which makes 12. The range list merges both into 2 - 7.
    EXPECT_EQ(w->unreadable(), 12u);
    ASSERT_EQ(w->badRanges().count(), 1u);
    EXPECT_EQ(w->badRanges().get(0).first, 2u);
    EXPECT_EQ(w->badRanges().get(0).last, 7u);
    // Only block 2 went out as zeros; 3 to 7 were read by the refill after it, although they stay
    // in the bad range.
    ASSERT_EQ(w->zeroedRanges().count(), 1u);
    EXPECT_EQ(w->zeroedRanges().get(0), (BadRangeList::Range { 2, 2, 0 }));
    EXPECT_EQ(w->blocksWritten(), 8u);
}

TEST_F(BlockStreamWriterTest, RetryModeReadsAroundABadBlockByHalves)
{
    Source source = Source::make(16, 512, 8);
    source.device->failReadOf(3);
    Ref<BlockStreamWriter> w = writer(source, { { 0, 7 } }, BlockStreamWriter::retryByHalves);
    std::string const stream = pullAll(*w, 0x10000);
    // The block that stays unreadable is written as zeros and listed so.
    EXPECT_TRUE(stream
                == groupHeader(0) + le32(7) + blocks(0, 2, 512) + std::string(512, '\0') + blocks(4, 6, 512) + le32(1)
                    + patternBlock(7, 512) + endHeader());
    // The good blocks behind the failure are read after all and do not count, unlike in record
    // mode. Nor is a range recorded; the zeroed list alone tells which block lacks its data.
    EXPECT_EQ(w->unreadable(), 1u);
    EXPECT_EQ(w->badRanges().count(), 0u);
    ASSERT_EQ(w->zeroedRanges().count(), 1u);
    EXPECT_EQ(w->zeroedRanges().get(0), (BadRangeList::Range { 3, 3, 0 }));
}

TEST_F(BlockStreamWriterTest, BlockOffsetMovesTheSourceNotTheStream)
{
    Source source = Source::make(16, 512, 8);
    Ref<BlockStreamWriter> w = writer(source, { { 0, 1 } }, BlockStreamWriter::retryByHalves, 10);
    // The data come from device blocks 10 and 11, while the header keeps the run's own number 0.
    EXPECT_TRUE(pullAll(*w, 4096) == groupHeader(0) + le32(2) + blocks(10, 11, 512) + endHeader());
}

TEST_F(BlockStreamWriterTest, WindowOffsetReachesTheDevice)
{
    Source source = Source::make(16, 512, 32);
    // The window is 0x800 bytes long, room for four blocks of 512, so the run of six comes out as
    // chunks of four and two.
    Ref<PMemWindow> window(new PMemWindow(source.memory, 0x1000, 0x800));
    Ref<BlockStreamWriter> w = BlockStreamWriter::create(source.device, RunListExtents::create({ { 4, 9 } }), 0, window,
                                                         BlockStreamWriter::retryByHalves);
    EXPECT_TRUE(pullAll(*w, 4096)
                == groupHeader(4) + le32(4) + blocks(4, 7, 512) + le32(2) + blocks(8, 9, 512) + endHeader());
    // Nothing of the inner block outside the window was touched.
    uint8_t const* inner = source.memory->address(0);
    // The memory has 32 * 512 = 0x4000 bytes filled with 0xEE. The window covers 0x1000 to 0x17FF,
    // so the 0x1000 bytes before it and the 0x2800 behind it must still hold the fill.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(inner), 0x1000), std::string(0x1000, '\xEE'));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(inner) + 0x1800, 0x2800), std::string(0x2800, '\xEE'));
}

TEST_F(BlockStreamWriterTest, DamagedMapsAndBuffers)
{
    Source source = Source::make(16, 512, 8);
    // A run whose first block is above its last is logged and passed over, and the runs after it
    // are still written.
    Ref<BlockStreamWriter> w = writer(source, { { 6, 5 }, { 1, 1 } }, BlockStreamWriter::retryByHalves);
    EXPECT_TRUE(pullAll(*w, 4096) == groupHeader(1) + le32(1) + patternBlock(1, 512) + endHeader());
    EXPECT_EQ(logText(), "[0 ERROR] Skipping inverted run 6 - 5\r\n");

    clearLog();
    // With 256 bytes, not even one block of 512 fits. The writer can still be created; the error
    // shows on the first read, which gives 0 bytes.
    Ref<PMem> small = PMem::create(256, false, 0);
    source.device->attach(small);
    Ref<BlockStreamWriter> tiny = BlockStreamWriter::create(source.device, RunListExtents::create({ { 0, 3 } }), 0,
                                                            small, BlockStreamWriter::retryByHalves);
    std::string bytes(4096, '\0');
    EXPECT_EQ(tiny->read(bytes.data(), 4096), 0u);
    EXPECT_EQ(logText(), "[0 ERROR] Transfer buffer holds no block\r\n");
}

}
