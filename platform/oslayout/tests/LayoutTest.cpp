#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/TableLayout.h"
#include "platform/oslayout/VLayout.h"

#include "platform/oslayout/tests/FakeItem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Where a child ended up: x, y, width, height.
struct Placed {
    int32_t x, y;
    uint32_t w, h;
    bool operator==(Placed const& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& out, Placed const& p)
{
    return out << "(" << p.x << "," << p.y << " " << p.w << "x" << p.h << ")";
}

std::vector<Placed> placed(FakeItem& item)
{
    std::vector<Placed> result;
    for (auto const& child : item.children)
        result.push_back({ child->position.x, child->position.y, child->current.width, child->current.height });
    return result;
}

constexpr uint32_t unbounded = Dim::unbounded;

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

// A row of three children, 10x5, 20x10 and 30x15 preferred, in a 100x20 item.
Ref<FakeItem> row()
{
    Ref<FakeItem> item = FakeItem::make(Dim(0, 0));
    item->current = Dim(100, 20);
    item->add(Dim(10, 5));
    item->add(Dim(20, 10));
    item->add(Dim(30, 15));
    return item;
}

TEST_F(LayoutTest, RowsPlaceTheirChildrenByTheAlignmentCodes)
{
    struct Case {
        char const* what;
        std::function<void(FakeItem&)> set;
        std::vector<Placed> expected;
    };
    std::vector<Case> const cases = {
        { "left, top (the initial codes)",
          [](FakeItem&) {},
          { { 0, 0, 10, 5 }, { 10, 0, 20, 10 }, { 30, 0, 30, 15 } } },
        { "centred both ways",
          [](FakeItem& i) { i.alignH = 3, i.alignV = 5; },
          { { 20, 7, 10, 5 }, { 30, 5, 20, 10 }, { 50, 2, 30, 15 } } },
        { "the other family of codes",
          [](FakeItem& i) { i.alignH = 5, i.alignV = 3; },
          { { 20, 7, 10, 5 }, { 30, 5, 20, 10 }, { 50, 2, 30, 15 } } },
        { "right, bottom",
          [](FakeItem& i) { i.alignH = 2, i.alignV = 6; },
          { { 40, 15, 10, 5 }, { 50, 10, 20, 10 }, { 70, 5, 30, 15 } } },
        { "unknown codes are the start",
          [](FakeItem& i) { i.alignH = 0, i.alignV = 9; },
          { { 0, 0, 10, 5 }, { 10, 0, 20, 10 }, { 30, 0, 30, 15 } } },
        { "justified: the free room into the gaps, centred across",
          [](FakeItem& i) { i.alignH = 7, i.alignV = 7; },
          { { 0, 7, 10, 5 }, { 30, 5, 20, 10 }, { 70, 2, 30, 15 } } },
        { "justified with a remainder",
          [](FakeItem& i) { i.alignH = 7, i.current = Dim(101, 20); },
          { { 0, 0, 10, 5 }, { 31, 0, 20, 10 }, { 71, 0, 30, 15 } } },
        { "insets, spacing and margins",
          [](FakeItem& i) {
              i.insetEdges = { 5, 2, 5, 2 };
              i.spacingH = 4;
              i.children[1]->marginEdges = { 1, 1, 1, 1 };
          },
          { { 5, 2, 10, 5 }, { 20, 3, 20, 10 }, { 45, 2, 30, 15 } } },
        { "a child's content alignment and fill across",
          [](FakeItem& i) {
              i.children[0]->contentV = 6;
              i.children[1]->fillV = true;
              i.children[2]->contentV = 5;
          },
          { { 0, 15, 10, 5 }, { 10, 0, 20, 20 }, { 30, 2, 30, 15 } } },
        { "a child higher than the row is cut to it",
          [](FakeItem& i) { i.current = Dim(100, 12); },
          { { 0, 0, 10, 5 }, { 10, 0, 20, 10 }, { 30, 0, 30, 12 } } },
    };
    for (Case const& c : cases) {
        Ref<FakeItem> const item = row();
        c.set(*item);
        HLayout::create()->arrange(Ref<LayoutItem>(item));
        EXPECT_EQ(placed(*item), c.expected) << c.what;
    }
}

TEST_F(LayoutTest, RoomIsSharedByStretchLevelAndTakenDownToTheMinimum)
{
    struct Case {
        char const* what;
        std::function<void(FakeItem&)> set;
        std::vector<uint32_t> widths;
    };
    std::vector<Case> const cases = {
        { "fixed children keep their preferred widths", [](FakeItem&) {}, { 10, 20, 30 } },
        // A child that grows without bound at levels up to 3 takes all before a
        // child that grows to 50 at levels up to 2.
        { "the higher stretch level first",
          [](FakeItem& i) {
              for (uint32_t level = 1; level <= 3; ++level)
                  i.children[1]->maximum[level].width = unbounded;
              for (uint32_t level = 1; level <= 2; ++level)
                  i.children[0]->maximum[level].width = 50;
          },
          { 10, 60, 30 } },
        { "what a level leaves goes to the next",
          [](FakeItem& i) {
              for (uint32_t level = 1; level <= 3; ++level)
                  i.children[1]->maximum[level].width = 35;
              for (uint32_t level = 1; level <= 2; ++level)
                  i.children[0]->maximum[level].width = 50;
          },
          { 35, 35, 30 } },
        { "evenly, the odd pixels to the first children",
          [](FakeItem& i) {
              i.current = Dim(101, 20);
              for (auto& child : i.children)
                  child->maximum[1].width = unbounded;
          },
          { 24, 34, 43 } },
        { "too little room: evenly from those above their minimum",
          [](FakeItem& i) {
              i.current = Dim(45, 20);
              i.children[0]->minimum.width = 8;
              i.children[1]->minimum.width = 5;
              i.children[2]->minimum.width = 5;
          },
          { 8, 13, 24 } },
        { "no room at all: every child at its minimum",
          [](FakeItem& i) {
              i.current = Dim(3, 20);
              for (auto& child : i.children)
                  child->minimum.width = 2;
          },
          { 2, 2, 2 } },
    };
    for (Case const& c : cases) {
        Ref<FakeItem> const item = row();
        c.set(*item);
        HLayout::create()->arrange(Ref<LayoutItem>(item));
        std::vector<uint32_t> widths;
        for (Placed const& p : placed(*item))
            widths.push_back(p.w);
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

TEST_F(LayoutTest, HiddenChildrenAreLeftOut)
{
    Ref<FakeItem> const item = row();
    item->children[1]->visible = false;
    HLayout::create()->arrange(Ref<LayoutItem>(item));
    EXPECT_EQ(placed(*item)[2], (Placed { 10, 0, 30, 15 }));
    EXPECT_EQ(item->children[1]->sized, 0u);
    Dim size;
    HLayout::create()->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(40, 15)));
    item->children[0]->visible = item->children[2]->visible = false;
    HLayout::create()->arrange(Ref<LayoutItem>(item)); // nothing to place
    HLayout::create()->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(0, 0)));
}

TEST_F(LayoutTest, ColumnsAreRowsTurned)
{
    Ref<FakeItem> const item = FakeItem::make(Dim(0, 0));
    item->current = Dim(20, 100);
    item->add(Dim(5, 10));
    item->add(Dim(10, 20));
    item->alignH = 3;
    item->alignV = 5;
    item->spacingV = 6;
    item->spacingH = 50; // across: not used
    VLayout::create()->arrange(Ref<LayoutItem>(item));
    EXPECT_EQ(placed(*item), (std::vector<Placed> { { 7, 32, 5, 10 }, { 5, 48, 10, 20 } }));
    Dim size;
    VLayout::create()->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(10, 36)));
}

TEST_F(LayoutTest, LineSizesAddChildrenInsetsSpacingAndMargins)
{
    Ref<FakeItem> const item = row();
    item->insetEdges = { 5, 2, 5, 2 };
    item->spacingH = 4;
    item->children[1]->marginEdges = { 1, 1, 1, 1 };
    item->children[0]->minimum = Dim(3, 3);
    item->children[2]->maximum[3] = Dim(unbounded, 40);
    struct Case {
        uint32_t kind, level;
        Dim expected;
    };
    Case const cases[] = {
        { LayoutItem::preferredSize, 4, Dim(80, 19) },
        { LayoutItem::minimumSize, 4, Dim(73, 19) },
        { LayoutItem::maximumSize, 4, Dim(80, 19) },
        { LayoutItem::maximumSize, 3, Dim(unbounded, 44) },
    };
    for (Case const& c : cases) {
        Dim size;
        HLayout::create()->size(&size, Ref<LayoutItem>(item), c.kind, c.level, c.level);
        EXPECT_EQ(size.width, c.expected.width) << c.kind << "/" << c.level;
        EXPECT_EQ(size.height, c.expected.height) << c.kind << "/" << c.level;
    }
    EXPECT_EQ(HLayout::create()->heightForWidth(Ref<LayoutItem>(item), 10, 10), 0u);
    EXPECT_EQ(VLayout::create()->widthForHeight(Ref<LayoutItem>(item), 10, 10), 0u);
}

// 2 x 2 cells: 10x5, 20x8 / 15x6, 5x4; spacing 2 across, 3 down. Columns 15 and
// 20 wide, rows 8 and 6 high.
Ref<FakeItem> grid()
{
    Ref<FakeItem> item = FakeItem::make(Dim(0, 0));
    item->current = Dim(37, 17);
    item->spacingH = 2;
    item->spacingV = 3;
    item->add(Dim(10, 5));
    item->add(Dim(20, 8));
    item->add(Dim(15, 6));
    item->add(Dim(5, 4));
    return item;
}

TEST_F(LayoutTest, TablesPlaceChildrenRowByRowInTheirCells)
{
    struct Case {
        char const* what;
        std::function<void(FakeItem&)> set;
        std::vector<Placed> expected;
    };
    std::vector<Case> const cases = {
        { "at the start of each cell",
          [](FakeItem&) {},
          { { 0, 0, 10, 5 }, { 17, 0, 20, 8 }, { 0, 11, 15, 6 }, { 17, 11, 5, 4 } } },
        { "centred in each cell",
          [](FakeItem& i) { i.alignH = 3, i.alignV = 5; },
          { { 2, 1, 10, 5 }, { 17, 0, 20, 8 }, { 0, 11, 15, 6 }, { 24, 12, 5, 4 } } },
        { "the grid at the end of a larger item",
          [](FakeItem& i) { i.alignH = 2, i.alignV = 6, i.current = Dim(47, 20); },
          { { 15, 6, 10, 5 }, { 27, 3, 20, 8 }, { 10, 14, 15, 6 }, { 42, 16, 5, 4 } } },
        { "justified columns",
          [](FakeItem& i) { i.alignH = 7, i.current = Dim(47, 17); },
          { { 2, 0, 10, 5 }, { 27, 0, 20, 8 }, { 0, 11, 15, 6 }, { 34, 11, 5, 4 } } },
        { "a cell's own alignment, fill and margins",
          [](FakeItem& i) {
              i.children[0]->contentH = 2;
              i.children[3]->fillH = i.children[3]->fillV = true;
              i.children[2]->marginEdges = { 1, 0, 1, 0 };
          },
          // The margins make column 0 17 wide.
          { { 7, 0, 10, 5 }, { 19, 0, 20, 8 }, { 1, 11, 15, 6 }, { 19, 11, 20, 6 } } },
        { "a column that can grow takes the room",
          [](FakeItem& i) {
              i.current = Dim(57, 17);
              i.children[0]->maximum[1].width = unbounded;
          },
          { { 0, 0, 10, 5 }, { 37, 0, 20, 8 }, { 0, 11, 15, 6 }, { 37, 11, 5, 4 } } },
        { "a hidden child leaves its row and column to the others",
          [](FakeItem& i) { i.children[1]->visible = false; },
          { { 0, 0, 10, 5 }, { -1000, -1000, 0, 0 }, { 0, 8, 15, 6 }, { 17, 8, 5, 4 } } },
    };
    for (Case const& c : cases) {
        Ref<FakeItem> const item = grid();
        c.set(*item);
        TableLayout::create(2, 2)->arrange(Ref<LayoutItem>(item));
        EXPECT_EQ(placed(*item), c.expected) << c.what;
    }
}

TEST_F(LayoutTest, TableSizesAndChildrenPastTheGrid)
{
    Ref<FakeItem> const item = grid();
    item->insetEdges = { 1, 2, 3, 4 };
    Dim size;
    TableLayout::create(2, 2)->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(41, 23)));
    // A 2 x 1 grid: the second row's children have no cell.
    TableLayout::create(2, 1)->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(36, 14)));
    item->insetEdges = { 0, 0, 0, 0 };
    TableLayout::create(2, 1)->arrange(Ref<LayoutItem>(item));
    EXPECT_EQ(item->children[2]->sized, 0u);
    EXPECT_EQ(item->children[3]->sized, 0u);
    EXPECT_EQ(placed(*item)[1], (Placed { 12, 0, 20, 8 }));
    // Empty grids place nothing and take only the insets.
    TableLayout::create(0, 3)->arrange(Ref<LayoutItem>(item));
    TableLayout::create(0, 3)->size(&size, Ref<LayoutItem>(item), LayoutItem::preferredSize, 4, 4);
    EXPECT_TRUE(size.equal(Dim(0, 0)));
}

} // namespace
