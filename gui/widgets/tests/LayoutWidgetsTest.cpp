/*
 * Checks the stretching filler, the fixed-size spacer and the table of cells, by asking for sizes,
 * placing the widgets in a window and comparing positions and drawing. Fillers are first measured
 * alone and then next to a spacer in a row, where the size limits decide which one gets the spare
 * room. The table is tested in two parts: how insertions and removals reach a cell, and how the
 * cells' contents shape the grid. Positions are read after paint().
 */
#include "gui/widgets/Filler.h"
#include "gui/widgets/Spacer.h"
#include "gui/widgets/Table.h"
#include "gui/widgets/tests/WidgetWindow.h"
#include "platform/oslayout/HLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class LayoutWidgetsTest : public ::testing::Test {
protected:
    WidgetWindow stage;
};

// Sizes (minimum, preferred, maximum) and drawing of each kind of filler, placed
// at 30 x 4 (horizontal) or 4 x 30 (vertical).
TEST_F(LayoutWidgetsTest, FillerSizesAndLooks)
{
    struct Case {
        Ref<Filler> filler;
        bool vertical;
        std::string sizes;
        Lines drawn;
    };
    // The length along the orientation has no upper limit while the thickness is fixed: a
    // horizontal Dim(5, 9) may grow to any width but stays 9 high. Look 1 draws a dark line beside
    // a light one, 2 fills the area, and both 5 and no look at all draw nothing. End pixels are
    // included, so 30 pixels run from 0 to 29.
    Case const cases[] = {
        { Filler::create(0), false, "0x0 0x0 maxx0", {} },
        { Filler::create(0, Dim(5, 9)), false, "5x9 5x9 maxx9", {} },
        // An etched line is at least two pixels thick.
        { Filler::create(0, Dim(), 1), false, "0x2 0x2 maxx2", { "line 0,0 29,0 #000000", "line 0,1 29,1 #ffffff" } },
        { Filler::create(0, Dim(8, 5), 1),
          false,
          "8x5 8x5 maxx5",
          { "line 0,0 29,0 #000000", "line 0,1 29,1 #ffffff" } },
        // Any orientation but 0 is vertical.
        { Filler::create(7, Dim(1, 6), 1),
          true,
          "2x6 2x6 2xmax",
          { "line 0,0 0,29 #000000", "line 1,0 1,29 #ffffff" } },
        { Filler::create(1, 2u), true, "0x0 0x0 0xmax", { "fill 0,0-3,29 #000000" } },
        { Filler::create(0, Dim(3, 4), 2, 0x123456), false, "3x4 3x4 maxx4", { "fill 0,0-29,3 #123456" } },
        { Filler::create(0, Dim(3, 4), 5, 0x123456), false, "3x4 3x4 maxx4", {} },
    };
    int index = 0;
    for (Case const& c : cases) {
        ASSERT_TRUE(c.filler);
        EXPECT_EQ(sizesOf(c.filler), c.sizes) << index;
        // A window per case keeps one filler's drawing out of the next.
        WidgetWindow own;
        own.place(c.filler, 10, 5, c.vertical ? 4 : 30, c.vertical ? 30 : 4);
        EXPECT_EQ(own.paint(), c.drawn) << index;
        EXPECT_TRUE(c.filler->comp()->isTransparent());
        ++index;
    }
}

// In a row of 100 pixels a spacer keeps its own size and a horizontal filler
// takes the rest.
TEST_F(LayoutWidgetsTest, SpacerKeepsItsSizeWhereAFillerStretches)
{
    Ref<Comp> row = Comp::create();
    row->setLayout(HLayout::create());
    Ref<Spacer> spacer = Spacer::create(Dim(10, 0));
    Ref<Filler> filler = Filler::create(0, Dim(5, 3), 2, 0xFF0000);
    row->ins(spacer);
    row->ins(filler);
    stage.place(row, 0, 0, 100, 20);
    EXPECT_EQ(sizesOf(spacer), "10x0 10x0 10x0");
    Lines const drawn = stage.paint();
    EXPECT_EQ(placeOf(spacer), "0,0 10x0");
    // The filler gets 100 - 10 = 90 pixels of width but stays 3 high in a row of 20, because that
    // is its maximum. Its fill is recorded relative to itself, hence 0,0-89,2.
    EXPECT_EQ(placeOf(filler), "10,0 90x3");
    EXPECT_EQ(drawn, (Lines { "fill 0,0-89,2 #ff0000" }));
    EXPECT_TRUE(spacer->comp()->isTransparent());
}

// Cells are the table's children row by row; operations outside the table do
// nothing.
TEST_F(LayoutWidgetsTest, TableRoutesItemsToItsCells)
{
    // Two columns and three rows: at(column, row) is child row * 2 + column, so (1, 2) gives 2 * 2
    // + 1 = 5.
    Ref<Table> table = Table::create(2, 3);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->comp()->count(), 6u);
    EXPECT_TRUE(table->at(1, 2)->comp()->is(table->comp()->child(5)));
    EXPECT_TRUE(table->at(1, 0)->comp()->is(table->comp()->child(1)));
    // Column 2 and row 3 are one past the end and give an empty Ref.
    EXPECT_FALSE(table->at(2, 0));
    EXPECT_FALSE(table->at(0, 3));
    EXPECT_TRUE(table->at(0, 0)->comp()->isTransparent());

    Ref<Spacer> a = Spacer::create(Dim(1, 1));
    Ref<Spacer> b = Spacer::create(Dim(2, 2));
    Ref<Spacer> c = Spacer::create(Dim(3, 3));
    // A refused insertion must leave the widget without a parent, or its later insertion into a
    // real cell would count as a second placement.
    table->ins(2, 0, a);
    table->ins(0, 3, a);
    table->ins(2, 0, a, 0);
    EXPECT_FALSE(a->comp()->parent());

    Ref<Comp> cell = table->at(0, 1)->comp();
    // Writes each child's preferred width as one digit, so 1, 2 and 3 stand for a, b and c in
    // their order.
    auto contents = [&cell]() {
        std::string text;
        for (uint32_t i = 0; i < cell->count(); ++i)
            text += std::to_string(CompImpl::of(cell->child(i))->sizeOf(1, 1, 1).width);
        return text;
    };
    table->ins(0, 1, a);
    table->ins(0, 1, b);
    table->ins(0, 1, c, 0);
    EXPECT_EQ(contents(), "312");
    // A widget that has a parent is not moved: a remains in cell (0, 1), from which the next
    // deletion takes it.
    table->ins(1, 1, a); // already placed
    EXPECT_EQ(table->at(1, 1)->comp()->count(), 0u);
    table->del(0, 1, a);
    EXPECT_EQ(contents(), "32");
    table->del(1, 1, b); // not in that cell
    table->del(2, 1, 0u);
    EXPECT_EQ(contents(), "32");
    // Deletion by position: c is at 0, so b remains.
    table->del(0, 1, 0u);
    EXPECT_EQ(contents(), "2");
}

// Two widgets in one cell stand side by side in insertion order; the grid itself
// is the table layout's.
TEST_F(LayoutWidgetsTest, TableCellsLayOutTheirWidgetsInARow)
{
    Ref<Table> table = Table::create(2, 2);
    Ref<Spacer> first = Spacer::create(Dim(10, 5));
    Ref<Spacer> second = Spacer::create(Dim(20, 5));
    Ref<Spacer> corner = Spacer::create(Dim(7, 8));
    table->ins(0, 0, first);
    table->ins(0, 0, second);
    table->ins(1, 1, corner);
    // The columns are 10 + 20 = 30 and 7 wide, the rows 5 and 8 high, which makes 37 x 13 and puts
    // cell (1, 1) at 30,5. Placing the table at exactly this size leaves no spare room to share
    // out.
    Dim const wanted = CompImpl::of(table)->sizeOf(1, 1, 1);
    stage.place(table, 0, 0, wanted.width, wanted.height);
    stage.paint();
    EXPECT_EQ(wanted.width, 37u);
    EXPECT_EQ(wanted.height, 13u);
    EXPECT_EQ(placeOf(first), "0,0 10x5");
    EXPECT_EQ(placeOf(second), "10,0 20x5");
    EXPECT_EQ(placeOf(table->at(1, 1)), "30,5 7x8");
    // Relative to the cell, so 0,0 although the cell itself is at 30,5.
    EXPECT_EQ(placeOf(corner), "0,0 7x8");
}

}
