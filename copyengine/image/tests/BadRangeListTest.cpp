#include "copyengine/BadRangeList.h"
#include "copyengine/image/RangeExtents.h"

#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace imagetest;

namespace {

using Range = BadRangeList::Range;

std::vector<Range> ranges(BadRangeList const& list)
{
    std::vector<Range> all;
    for (uint32_t i = 0; i < list.count(); ++i)
        all.push_back(list.get(i));
    return all;
}

std::string show(std::vector<Range> const& list)
{
    std::string text;
    for (auto const& r : list)
        text += "[" + std::to_string(r.first) + "," + std::to_string(r.last) + ":" + std::to_string(r.tag) + "]";
    return text;
}

class BadRangeListTest : public ImageTest {};

TEST_F(BadRangeListTest, InsertKeepsOrderAndMergesNeighboursOfOneTag)
{
    uint32_t const top = 0xFFFFFFFFu;
    struct Case {
        char const* what;
        std::vector<Range> inserted;
        std::vector<Range> expected;
    } const cases[] = {
        { "apart", { { 2, 3, 0 }, { 7, 9, 0 } }, { { 2, 3, 0 }, { 7, 9, 0 } } },
        { "touching", { { 2, 3, 0 }, { 4, 5, 0 } }, { { 2, 5, 0 } } },
        { "touching from above", { { 4, 5, 0 }, { 2, 3, 0 } }, { { 2, 5, 0 } } },
        { "overlapping", { { 2, 7, 0 }, { 5, 9, 0 } }, { { 2, 9, 0 } } },
        { "contained", { { 1, 10, 0 }, { 3, 4, 0 } }, { { 1, 10, 0 } } },
        { "the same twice", { { 2, 7, 0 }, { 2, 7, 0 } }, { { 2, 7, 0 } } },
        { "sorted in", { { 10, 12, 0 }, { 2, 3, 0 }, { 6, 6, 0 } }, { { 2, 3, 0 }, { 6, 6, 0 }, { 10, 12, 0 } } },
        { "bridging two", { { 1, 2, 0 }, { 6, 7, 0 }, { 3, 5, 0 } }, { { 1, 7, 0 } } },
        { "other tags stay apart", { { 1, 2, 0 }, { 3, 4, 1 }, { 2, 3, 1 } }, { { 1, 2, 0 }, { 2, 4, 1 } } },
        { "same first, sorted by last", { { 5, 9, 1 }, { 5, 6, 2 } }, { { 5, 6, 2 }, { 5, 9, 1 } } },
        { "at the top of the numbers", { { top - 1, top, 0 }, { top - 2, top - 2, 0 } }, { { top - 2, top, 0 } } },
        { "from block 0", { { 1, 1, 0 }, { 0, 0, 0 } }, { { 0, 1, 0 } } },
    };
    for (auto const& c : cases) {
        BadRangeList list;
        for (auto const& r : c.inserted)
            EXPECT_TRUE(list.insert(r.first, r.last, r.tag)) << c.what;
        EXPECT_EQ(show(ranges(list)), show(c.expected)) << c.what;
    }
}

TEST_F(BadRangeListTest, InvertedRangeIsRefusedAndCopiesAreSeparate)
{
    BadRangeList list;
    EXPECT_FALSE(list.insert(5, 4, 0));
    EXPECT_EQ(list.count(), 0u);
    list.insert(2, 7, 0);
    BadRangeList copy = list;
    list.insert(20, 20, 0);
    EXPECT_EQ(copy.count(), 1u);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.totalBlocks(), 7u);
}

TEST_F(BadRangeListTest, RangeExtentsHandsOutTheRangesWithTheirTags)
{
    BadRangeList list;
    list.insert(10, 19, 3);
    list.insert(2, 7, 0);
    Ref<RangeExtents> extents = RangeExtents::create(list);
    ASSERT_TRUE(extents);
    list.insert(30, 30, 0); // the extents keep their own copy
    EXPECT_EQ(extents->totalBlocks(), 16u);
    EXPECT_EQ(extents->getMaxGap(), 0u);
    extents->setMaxGap(99);
    EXPECT_EQ(extents->getMaxGap(), 0u);

    for (int pass = 0; pass < 2; ++pass) {
        uint32_t run[2] = {};
        ASSERT_TRUE(extents->next(run));
        EXPECT_EQ(run[0], 2u);
        EXPECT_EQ(run[1], 7u);
        EXPECT_EQ(extents->runInfo(12345), 0u);
        ASSERT_TRUE(extents->next(run));
        EXPECT_EQ(run[0], 10u);
        EXPECT_EQ(run[1], 19u);
        EXPECT_EQ(extents->runInfo(0), 3u);
        // After the last range the run is left as it was.
        EXPECT_FALSE(extents->next(run));
        EXPECT_EQ(run[0], 10u);
        EXPECT_EQ(run[1], 19u);
        extents->rewind(pass == 0);
    }
}

}
