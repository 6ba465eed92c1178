/*
 * Feeds hand-built block streams to BlockStreamReader and compares what reaches a RecordingSink
 * with the expected block numbers and bytes. A stream is a row of group headers, each followed by
 * chunks made of a count and that many blocks, and it closes with an end header. The tests check
 * that the places where the stream is cut between writes do not matter, that the end header or
 * damage stops the reader, and that a block the sink refuses is not lost. Callers steer by the
 * number of bytes that write says it took.
 */
#include "copyengine/image/BlockStreamReader.h"

#include "copyengine/image/tests/support/BlockTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imagetest;

namespace {

// Smaller than the 22 bytes of a header, so pieces of about one block cut headers apart too.
constexpr uint32_t bs = 16;

// Group at 5: chunks of 2 and 1 blocks; group at 0x20: one block; end.
std::string sampleStream()
{
    return groupHeader(5) + chunk(2, bs, 'a') + chunk(1, bs, 'c') + groupHeader(0x20) + chunk(1, bs, 'x') + endHeader();
}

std::vector<std::string> expectedBlocks(uint64_t offset)
{
    // Numbers run on across the chunks of a group and start afresh at the next header. The offset
    // is added to each: with 1000, the first line is 1005 and sixteen times 'a'.
    auto line = [&](uint64_t block, char fill) { return std::to_string(block + offset) + ":" + std::string(bs, fill); };
    return { line(5, 'a'), line(6, 'b'), line(7, 'c'), line(0x20, 'x') };
}

std::vector<std::string> delivered(RecordingSink const& sink)
{
    std::vector<std::string> all;
    for (auto const& b : sink.blocks)
        all.push_back(std::to_string(b.block) + ":" + b.bytes);
    return all;
}

// Writes the stream in pieces of `piece` bytes; the bytes taken in all.
uint64_t writeInPieces(BlockStreamReader& reader, std::string const& stream, size_t piece)
{
    // Bytes that a call leaves are not offered again here, so the sum equals the stream size only
    // if each piece was taken whole.
    uint64_t taken = 0;
    for (size_t at = 0; at < stream.size(); at += piece)
        taken += reader.write(stream.data() + at, uint32_t(std::min(piece, stream.size() - at)));
    return taken;
}

class BlockStreamReaderTest : public ImageTest {};

TEST_F(BlockStreamReaderTest, PiecesOfAnySizeGiveTheSameBlocks)
{
    std::string const stream = sampleStream();
    // 15, 16 and 17 lie around the block size, and 26 is a 22-byte header with its 4-byte count,
    // so the cuts fall inside headers, counts and blocks as well as between them.
    for (size_t piece : { size_t(1), size_t(3), size_t(15), size_t(16), size_t(17), size_t(26), stream.size() }) {
        auto sink = RecordingSink::create(bs);
        Ref<BlockStreamReader> reader = BlockStreamReader::create(1000, sink);
        ASSERT_TRUE(reader);
        EXPECT_EQ(writeInPieces(*reader, stream, piece), stream.size()) << piece;
        EXPECT_TRUE(reader->endSeen()) << piece;
        EXPECT_EQ(delivered(*sink), expectedBlocks(1000)) << piece;
        // Nothing is taken after the end header.
        EXPECT_EQ(reader->write("BLOCKS", 6), 0u);
    }
}

TEST_F(BlockStreamReaderTest, EndHeaderStopsTheBytesTaken)
{
    auto sink = RecordingSink::create(bs);
    Ref<BlockStreamReader> reader = BlockStreamReader::create(0, sink);
    std::string const stream = endHeader() + "trailing";
    // Of the 30 bytes offered, only the 22 of the end header are taken, which tells the caller
    // where the data behind the stream begins.
    EXPECT_EQ(reader->write(stream.data(), uint32_t(stream.size())), BlockGroupHeader::size);
    EXPECT_TRUE(sink->blocks.empty());
    EXPECT_EQ(reader->write("", 0), 0u);
}

TEST_F(BlockStreamReaderTest, EmptyChunksAndAHeaderRightAfterAChunk)
{
    // A count of zero uses up no block number, so 'a' is still block 0. After a chunk the reader
    // has to accept another count as well as a new header.
    std::string const stream = groupHeader(0) + le32(0) + chunk(1, bs, 'a') + le32(0) + groupHeader(9)
        + chunk(1, bs, 'z') + endHeader();
    auto sink = RecordingSink::create(bs);
    Ref<BlockStreamReader> reader = BlockStreamReader::create(0, sink);
    EXPECT_EQ(writeInPieces(*reader, stream, 5), stream.size());
    EXPECT_EQ(delivered(*sink),
              (std::vector<std::string> { "0:" + std::string(bs, 'a'), "9:" + std::string(bs, 'z') }));
}

TEST_F(BlockStreamReaderTest, DamageStopsTheReaderForGood)
{
    std::string const good = groupHeader(5) + chunk(2, bs, 'a');
    std::string badChecksum = groupHeader(8);
    badChecksum[21] ^= 1;
    struct Case {
        char const* what;
        std::string stream;
        // Blocks that reach the sink ahead of the damage and stay there. A group holds at most
        // 0x10000 blocks over all its chunks, so 1 + 0x10000 is one too many, though neither count
        // is too big by itself.
        size_t blocksBefore;
    } const cases[] = {
        { "wrong tag", std::string("BLOCKS0.0.02") + groupHeader(5).substr(12), 0 },
        { "wrong checksum of the second group", good + badChecksum, 2 },
        { "count beyond a group", groupHeader(0) + le32(0x10001), 0 },
        { "counts that overfill a group", groupHeader(0) + chunk(1, bs, 'a') + le32(0x10000), 1 },
        { "huge count", groupHeader(0) + le32(0xFFFFFFFF), 0 },
    };
    for (auto const& c : cases) {
        for (size_t piece : { size_t(1), c.stream.size() }) {
            auto sink = RecordingSink::create(bs);
            Ref<BlockStreamReader> reader = BlockStreamReader::create(0, sink);
            // Starts at 1 so that the loop is entered. A call that meets damage returns 0 even if
            // it delivered blocks: the second case, written whole, puts two blocks and still
            // returns 0.
            uint32_t last = 1;
            for (size_t at = 0; at < c.stream.size() && last != 0; at += piece)
                last = reader->write(c.stream.data() + at, uint32_t(std::min(piece, c.stream.size() - at)));
            EXPECT_EQ(last, 0u) << c.what << " " << piece;
            EXPECT_TRUE(reader->stopped()) << c.what;
            EXPECT_EQ(sink->blocks.size(), c.blocksBefore) << c.what << " " << piece;
            std::string const more = sampleStream();
            EXPECT_EQ(reader->write(more.data(), uint32_t(more.size())), 0u) << c.what;
        }
    }
}

TEST_F(BlockStreamReaderTest, RefusedBlockIsOfferedAgain)
{
    std::string const stream = sampleStream();
    for (size_t piece : { size_t(7), stream.size() }) {
        auto sink = RecordingSink::create(bs);
        sink->refuseAt = 2; // the third block
        Ref<BlockStreamReader> reader = BlockStreamReader::create(0, sink);
        size_t at = 0;
        while (at < stream.size()) {
            uint32_t size = uint32_t(std::min(piece, stream.size() - at));
            uint32_t taken = reader->write(stream.data() + at, size);
            if (taken < size && sink->puts == 3 && piece == stream.size()) {
                // The bytes up to the refused block were taken.
                EXPECT_EQ(taken, BlockGroupHeader::size + 4 + 2 * bs + 4) << piece;
            }
            // Going on by the bytes taken brings the refused block round again. Written whole, the
            // first call takes 22 + 4 + 32 + 4 = 62 bytes, so the second starts with the data of
            // block 7.
            at += taken;
            ASSERT_LE(at, stream.size());
            if (taken == 0 && reader->endSeen())
                break;
        }
        EXPECT_EQ(delivered(*sink), expectedBlocks(0)) << piece;
    }
}

TEST_F(BlockStreamReaderTest, FeedTakesTheUnreadBytesOfALentBuffer)
{
    std::string stream = "skip" + sampleStream();
    auto sink = RecordingSink::create(bs);
    Ref<BlockStreamReader> reader = BlockStreamReader::create(0, sink);
    Ref<DataBuffer> lent(new DataBuffer(stream.data(), uint32_t(stream.size())));
    // Feeding starts at the position, not at the start of the buffer: 146 bytes less the 4 of
    // "skip" leave 142.
    lent->position = 4;
    EXPECT_EQ(reader->feed(lent), stream.size() - 4);
    EXPECT_EQ(delivered(*sink), expectedBlocks(0));
    EXPECT_EQ(reader->feed(Ref<DataBuffer>()), 0u);
}

TEST_F(BlockStreamReaderTest, SinksItCannotServe)
{
    EXPECT_FALSE(BlockStreamReader::create(0, Ref<BlockSink>()));
    EXPECT_FALSE(BlockStreamReader::create(0, RecordingSink::create(0)));
    Ref<BlockStreamReader> reader = BlockStreamReader::create(0, RecordingSink::create(bs));
    // The block size is settled at creation, so a later sink must have blocks of the same 16
    // bytes.
    EXPECT_FALSE(reader->setSink(RecordingSink::create(bs * 2)));
    EXPECT_TRUE(reader->setSink(RecordingSink::create(bs)));
}

}
