#include "gui/compound/TextCell.h"
#include "gui/compound/tests/CompoundHarness.h"

namespace {

using Lines = std::vector<std::string>;

class TextCellTest : public CompoundHarness {};

TEST_F(TextCellTest, DrawsItsBackgroundThenItsTextInsideTheInsets)
{
    Ref<TextCell> cell = TextCell::create(String::create("Ab"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->background(), 0xFFFFFFu);
    EXPECT_EQ(cell->color(), 0u);
    EXPECT_EQ(cell->font().get(), font.get());
    place(cell, 10, 5, 50, 18);
    CompImpl::of(cell)->repaintAll();
    EXPECT_EQ(repainted(), (Lines { "fill 0,0,49,17 #ffffff", "text 'Ab' 0,0 #000000" }));
    Point const textAt = CompImpl::of(cell->comp()->child(0))->pos();
    EXPECT_EQ(textAt.x, 4);
    EXPECT_EQ(textAt.y, 4);

    // The same colour again repaints nothing; another one the whole cell.
    cell->setBackground(0xFFFFFF);
    EXPECT_EQ(repainted(), Lines {});
    cell->setBackground(0xAEC7DF);
    EXPECT_EQ(repainted(), (Lines { "fill 0,0,49,17 #aec7df", "text 'Ab' 0,0 #000000" }));
    EXPECT_EQ(cell->background(), 0xAEC7DFu);

    cell->setText(String::create("Longer than the cell"));
    cell->setColor(0x123456);
    Lines const drawn = repainted();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), "text 'Longer...' 0,0 #123456");
}

}
