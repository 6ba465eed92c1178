// Used blocks of a device into a block stream and back, over tables of run
// layouts, budgets, buffer sizes and read errors.

#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/BlockStreamWriter.h"
#include "copyengine/image/RangeExtents.h"

#include "copyengine/image/tests/support/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace imagetest;

namespace {

// A device and its used runs. A run is a pair of first and last block, both included, so { 17, 17
// } is one block.
struct Layout {
    char const* what;
    uint32_t blockCount;
    uint32_t blockSize;
    std::vector<UsedRun> runs;
};

std::vector<Layout> layouts()
{
    // Gives 32 runs of one block each, 0, 2 and so on up to 62. Numbers run on inside a group, so
    // each gap needs a new header.
    std::vector<UsedRun> everyOther;
    for (uint32_t k = 0; k < 64; k += 2)
        everyOther.push_back({ k, k });
    // The run across two groups has 0x10011 blocks, more than the 0x10000 a group can hold: the
    // second group starts at 0x10020 with the last 0x11 blocks. At 16 bytes a block the stream
    // still stays near 1 MiB.
    return {
        { "empty", 64, 512, {} },
        { "one block", 64, 512, { { 17, 17 } } },
        { "runs at both ends", 64, 512, { { 0, 2 }, { 61, 63 } } },
        { "every other block", 64, 512, everyOther },
        { "whole device", 40, 512, { { 0, 39 } } },
        { "touching runs", 64, 512, { { 3, 9 }, { 10, 12 } } },
        { "run across two groups", 0x10040, 16, { { 0x20, 0x10030 } } },
        { "blocks of 4096 bytes", 20, 4096, { { 1, 5 }, { 19, 19 } } },
    };
}

// Decodes a stream (fed in pieces of `piece` bytes) into block number -> bytes.
std::map<uint64_t, std::string> decode(std::string const& stream, uint32_t blockSize, uint64_t offset, size_t piece,
                                       bool* endSeen)
{
    auto sink = RecordingSink::create(blockSize);
    Ref<BlockStreamReader> reader = BlockStreamReader::create(offset, sink);
    // The bytes taken are not checked here; lost ones show up in the callers as missing blocks or
    // a missing end header.
    for (size_t at = 0; at < stream.size(); at += piece)
        reader->write(stream.data() + at, uint32_t(std::min(piece, stream.size() - at)));
    *endSeen = reader->endSeen();
    std::map<uint64_t, std::string> blocks;
    for (auto const& b : sink->blocks) {
        // The map would hide a block delivered twice, as the later bytes replace the earlier ones,
        // so this is checked before storing.
        EXPECT_EQ(blocks.count(b.block), 0u) << "block " << b.block << " twice";
        blocks[b.block] = b.bytes;
    }
    return blocks;
}

class BlockStreamRoundTripTest : public ImageTest {};

TEST_F(BlockStreamRoundTripTest, UsedBlocksComeBackWithTheirNumbers)
{
    for (auto const& layout : layouts()) {
        uint32_t const bs = layout.blockSize;
        // The runs as single block numbers, the reference for the counters of the writer and for
        // the decoded stream.
        std::set<uint32_t> used;
        for (auto const& run : layout.runs)
            for (uint32_t k = run.first; k <= run.second; ++k)
                used.insert(k);
        for (uint32_t bufferBlocks : { 1u, 3u, 8u, 0x10008u }) {
            // Limits the transfer buffer to 2 MiB. 0x10008 blocks of 16 bytes come to about 1 MiB
            // and are tried; as many blocks of 512 bytes would need 32 MiB and are skipped.
            if (uint64_t(bufferBlocks) * bs > 0x200000)
                continue;
            // 26 is the smallest budget that lets a header and its count out; with less, the
            // writer would give nothing. 4103 is the only odd value, so it alone selects
            // recordBadRanges. No read fails here, so both modes must give the same blocks.
            for (uint32_t budget : { 26u, 100u, 4096u + 7, 0x100000u }) {
                Source source = Source::make(layout.blockCount, bs, bufferBlocks);
                Ref<BlockStreamWriter> w = BlockStreamWriter::create(
                    source.device, RunListExtents::create(layout.runs), 0, source.memory,
                    budget % 2 ? BlockStreamWriter::recordBadRanges : BlockStreamWriter::retryByHalves);
                std::string const stream = pullAll(*w, budget);
                std::string const where = std::string(layout.what) + ", buffer " + std::to_string(bufferBlocks)
                    + ", budget " + std::to_string(budget);
                EXPECT_EQ(w->blocksWritten(), used.size()) << where;
                // With no used block the highest number is 0, the same as for a device whose only
                // used block is 0; blocksWritten tells the two apart.
                EXPECT_EQ(w->highestBlock(), used.empty() ? 0u : *used.rbegin()) << where;

                for (size_t piece : { size_t(1), size_t(509), stream.size() }) {
                    // Leaves out single bytes for the layout across two groups, whose stream would
                    // take over a million writes.
                    if (piece == 1 && stream.size() > 200000)
                        continue;
                    bool endSeen = false;
                    // The reader adds 0x1000 to the numbers in the stream, so block 17 comes back
                    // as 0x1011. Equal sizes together with each used block being present rule out
                    // extra blocks.
                    auto blocks = decode(stream, bs, 0x1000, piece, &endSeen);
                    EXPECT_TRUE(endSeen) << where;
                    ASSERT_EQ(blocks.size(), used.size()) << where << ", piece " << piece;
                    for (uint32_t k : used) {
                        ASSERT_EQ(blocks.count(0x1000 + k), 1u) << where << ", block " << k;
                        EXPECT_TRUE(blocks[0x1000 + k] == patternBlock(k, bs)) << where << ", block " << k;
                    }
                }
            }
        }
    }
}

// The first pass records what it cannot read; a second pass over those ranges,
// once the blocks read again, fills them in.
TEST_F(BlockStreamRoundTripTest, SecondPassOverTheBadRanges)
{
    uint32_t const bs = 512;
    struct Case {
        char const* what;
        std::vector<UsedRun> runs;
        std::set<uint32_t> bad;
        uint32_t bufferBlocks;
        // A range goes from the block where a refill failed to the end of that refill, and the
        // next refill starts at the failed block again. In the second case the refill 24 - 27
        // stops at 25 and the next one covers 25 - 28, which merge into 25 - 28. In the last case
        // 3 - 3, 3 - 6 and 4 - 7 merge into 3 - 7.
        std::vector<UsedRun> expectedRanges;
    } const cases[] = {
        { "one bad block", { { 0, 7 } }, { 2 }, 8, { { 2, 7 } } },
        { "bad blocks in two runs", { { 0, 9 }, { 20, 29 } }, { 4, 25 }, 4, { { 4, 7 }, { 25, 28 } } },
        { "bad first and last block", { { 0, 15 } }, { 0, 15 }, 16, { { 0, 15 } } },
        { "neighbouring refills", { { 0, 11 } }, { 3, 4 }, 4, { { 3, 7 } } },
    };
    for (auto const& c : cases) {
        Source source = Source::make(32, bs, c.bufferBlocks);
        for (uint32_t k : c.bad)
            source.device->failReadOf(k);
        Ref<BlockStreamWriter> first = BlockStreamWriter::create(source.device, RunListExtents::create(c.runs), 0,
                                                                 source.memory, BlockStreamWriter::recordBadRanges);
        // A budget that splits blocks, stale ones among them, across calls.
        std::string const stream = pullAll(*first, 333);
        bool endSeen = false;
        auto blocks = decode(stream, bs, 0, 77, &endSeen);
        EXPECT_TRUE(endSeen) << c.what;
        // Takes in good blocks too, namely those that lay behind a bad one in the same refill.
        std::set<uint32_t> recorded;
        std::vector<UsedRun> ranges;
        for (uint32_t i = 0; i < first->badRanges().count(); ++i) {
            auto r = first->badRanges().get(i);
            ranges.push_back({ r.first, r.last });
            for (uint32_t k = r.first; k <= r.last; ++k)
                recorded.insert(k);
        }
        EXPECT_EQ(ranges, c.expectedRanges) << c.what;
        // Only a lower bound, because a block left unread by two refills counts twice.
        EXPECT_GE(first->unreadable(), c.bad.size()) << c.what;
        for (auto const& [block, bytes] : blocks) {
            // Blocks inside the ranges are not compared, since the first pass does not vouch for
            // their bytes.
            if (!recorded.count(uint32_t(block))) {
                EXPECT_TRUE(bytes == patternBlock(uint32_t(block), bs)) << c.what << ", block " << block;
            }
        }
        for (uint32_t k : c.bad)
            EXPECT_EQ(recorded.count(k), 1u) << c.what << ", bad block " << k;

        // The blocks read now: the second pass gives exactly the recorded blocks.
        Source healed = Source::make(32, bs, c.bufferBlocks);
        // The ranges of the first writer become the used runs of the second, so the repair stream
        // carries these blocks and no others.
        Ref<RangeExtents> again = RangeExtents::create(first->badRanges());
        Ref<BlockStreamWriter> second = BlockStreamWriter::create(healed.device, Ref<UsedExtents>(again), 0,
                                                                  healed.memory, BlockStreamWriter::retryByHalves);
        auto repaired = decode(pullAll(*second, 4096), bs, 0, 4096, &endSeen);
        EXPECT_EQ(repaired.size(), recorded.size()) << c.what;
        // Matching sizes and the right bytes for each recorded number mean that the repair stream
        // leaves no gap.
        for (uint32_t k : recorded)
            EXPECT_TRUE(repaired[k] == patternBlock(k, bs)) << c.what << ", block " << k;
        EXPECT_EQ(second->unreadable(), 0u);
    }
}

TEST_F(BlockStreamRoundTripTest, RetryModeLeavesOnlyTheBadBlocksStale)
{
    uint32_t const bs = 512;
    std::set<uint32_t> const bad = { 0, 5, 6, 13, 31 };
    // One block leaves nothing to halve, 5 does not halve evenly, and 32 is enough for the whole
    // run in one refill.
    for (uint32_t bufferBlocks : { 1u, 5u, 8u, 32u }) {
        Source source = Source::make(32, bs, bufferBlocks);
        for (uint32_t k : bad)
            source.device->failReadOf(k);
        Ref<BlockStreamWriter> w = BlockStreamWriter::create(source.device, RunListExtents::create({ { 0, 31 } }), 0,
                                                             source.memory, BlockStreamWriter::retryByHalves);
        bool endSeen = false;
        auto blocks = decode(pullAll(*w, 1000), bs, 0, 1000, &endSeen);
        // Unreadable blocks keep their place in the stream; without them the blocks behind would
        // get wrong numbers.
        EXPECT_EQ(blocks.size(), 32u) << bufferBlocks;
        for (auto const& [block, bytes] : blocks) {
            if (!bad.count(uint32_t(block))) {
                EXPECT_TRUE(bytes == patternBlock(uint32_t(block), bs)) << bufferBlocks << ", block " << block;
            }
        }
        // Counted per failed read: a bad block beyond the chunk of one refill
        // counts again in the next.
        EXPECT_GE(w->unreadable(), bad.size()) << bufferBlocks;
        // This mode leaves the list of bad ranges empty, so it offers nothing for a second pass to
        // work from.
        EXPECT_EQ(w->badRanges().count(), 0u);
    }
}

}
