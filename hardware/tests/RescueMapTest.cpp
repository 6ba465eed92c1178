#include "hardware/machine/RescueMap.h"

#include <gtest/gtest.h>

namespace {

TEST(RescueMapTest, ReadsTheAreasOfAMap)
{
    auto areas = parseRescueMap("# Rescue map\n"
                                "# current_pos  current_status  current_pass\n"
                                "0x00001000     +               1\n"
                                "#      pos        size  status\n"
                                "0x00000000  0x00000400  +\n"
                                "0x00000400  0x00000200  -\n"
                                "0x00000600  0x00000100  /\n"
                                "0x00000700  0x00000900  +\n"
                                "0x00001000  4096  ?\n");
    ASSERT_TRUE(areas);
    ASSERT_EQ(areas->size(), 5u);
    EXPECT_EQ((*areas)[1].position, 0x400u);
    EXPECT_EQ((*areas)[1].status, '-');
    EXPECT_EQ((*areas)[4].size, 4096u);
    // Blocks 2 and 3 (the partly unfinished one counts), then 8 to 15.
    EXPECT_EQ(unfinishedBlocks(*areas), (std::vector<BlockRun> { { 2, 2 }, { 8, 8 } }));
}

TEST(RescueMapTest, RefusesWhatIsNotAMap)
{
    char const* const broken[] = {
        "", // no status line
        "0x0 +\n0x0 0x200\n", // an area without status
        "0x0 +\n0x0 0x200 x\n", // unknown status
        "0x0 +\n0x200 0x200 +\n0x0 0x200 -\n", // out of order
        "0x0 +\n0x0 0xFFFFFFFFFFFFFFFF -\n0x1 0x1 +\n", // wraps, then overlaps
        "0x0 +\n0xG 0x200 +\n", // not a number
        "0x0 +\n0x0 99999999999999999999999 +\n", // too large
    };
    for (char const* text : broken)
        EXPECT_FALSE(parseRescueMap(text)) << text;
}

TEST(RescueMapTest, RunsStayInsideTheBlockNumbers)
{
    // An area over every 32-bit block number and past them: the run ends below
    // block 0xFFFFFFFF, its count whole.
    auto areas = parseRescueMap("0x0 +\n0x0 0x20000000000 -\n0x20000000000 0x200 -\n");
    ASSERT_TRUE(areas);
    EXPECT_EQ(unfinishedBlocks(*areas), (std::vector<BlockRun> { { 0, 0xFFFFFFFFu } }));
    // An area that ends at the last byte a map can name.
    areas = parseRescueMap("0x0 +\n0x1000 0xFFFFFFFFFFFFEFFF -\n");
    ASSERT_TRUE(areas);
    EXPECT_EQ(unfinishedBlocks(*areas), (std::vector<BlockRun> { { 8, 0xFFFFFFFFu - 8 } }));
}

TEST(RescueMapTest, WrittenMapsReadBack)
{
    std::vector<BlockRun> bad { { 0, 1 }, { 63, 2 }, { 1000, 24 } };
    auto areas = parseRescueMap(rescueMapText(1024, bad));
    ASSERT_TRUE(areas);
    EXPECT_EQ(unfinishedBlocks(*areas), bad);
    EXPECT_EQ(areas->back().position + areas->back().size, 1024u * 512);
}

}
