#include "copyengine/keenmove/BlockRangeSet.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::vector<uint32_t>> contents(BlockRangeSet const& set)
{
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t i = 0; i < set.count(); ++i)
        out.push_back({ set.get(i).first, set.get(i).last, set.get(i).deltas });
    return out;
}

TEST(BlockRangeSetTest, OrderedByFirstThenLastWithoutDuplicates)
{
    FakeKernel::start().setRecording(false);
    BlockRangeSet set;
    EXPECT_TRUE(set.insert({ 100, 199, 0 }));
    EXPECT_TRUE(set.insert({ 0, 49, 0 }));
    EXPECT_TRUE(set.insert({ 100, 149, 7 }));
    // Equal in first and last: nothing changes, whatever the deltas.
    EXPECT_TRUE(set.insert({ 0, 49, 5 }));
    // Overlapping ranges stand side by side; touching ones are not joined.
    EXPECT_TRUE(set.insert({ 120, 300, 0 }));
    EXPECT_TRUE(set.insert({ 50, 99, 0 }));
    EXPECT_FALSE(set.insert({ 10, 9, 0 }));
    EXPECT_EQ(contents(set),
              (std::vector<std::vector<uint32_t>> {
                  { 0, 49, 0 }, { 50, 99, 0 }, { 100, 149, 7 }, { 100, 199, 0 }, { 120, 300, 0 } }));
    EXPECT_EQ(set.totalBlocks(), 50u + 50 + 50 + 100 + 181);
    set.clear();
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(set.totalBlocks(), 0u);
    EXPECT_TRUE(set.insert({ 0, 0xFFFFFFFFu, 0 }));
    EXPECT_EQ(set.totalBlocks(), 0x100000000ull);
}

}
