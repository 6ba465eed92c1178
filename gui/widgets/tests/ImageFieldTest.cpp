/*
 * Checks how an ImageField measures itself, scales its image to its rectangle, and what replacing
 * the image costs in layout and painting. The tests place a field in a window, change it, and read
 * the pending work before painting, since painting uses it up.
 */
#include "gui/widgets/ImageField.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ImageFieldTest : public ::testing::Test {
protected:
    Ref<Image> image(uint32_t handle, Dim size) { return Ref<Image>(new FakeImage(handle, size)); }
    bool layoutPending() { return CompImpl::of(stage.root)->hasPending(CompImpl::layout); }

    WidgetWindow stage;
};

TEST_F(ImageFieldTest, ShowsTheWholeImageScaledIntoItsRectangle)
{
    Ref<ImageField> field = ImageField::create(image(1, Dim(4, 3)));
    ASSERT_TRUE(field);
    // With stretch 0 a layout never asks for more than the preferred size.
    EXPECT_EQ(sizesOf(field, 2), "4x3 4x3");
    // Starts from 9 so that the zeros must have been written by stretch().
    uint32_t stretchW = 9;
    uint32_t stretchH = 9;
    CompImpl::of(field)->stretch(&stretchW, &stretchH);
    EXPECT_EQ(stretchW + stretchH, 0u);
    stage.place(field, 5, 6, 20, 10);
    // Corners are inclusive: the 4 x 3 image is taken from 0,0 to 3,2 and fills the 20 x 10 field
    // up to 19,9.
    EXPECT_EQ(stage.paint(), (Lines { "image #1 0,0-3,2 to 0,0-19,9" }));
}

// Each replacement repaints; only a new size lays the window out again.
TEST_F(ImageFieldTest, ReplacingTheImageRepaintsAndRelaysOnlyOnANewSize)
{
    Ref<ImageField> field = ImageField::create(Ref<Image>());
    // A field without an image asks for 1 x 1, not for nothing.
    EXPECT_EQ(sizesOf(field, 2), "1x1 1x1");
    stage.place(field, 0, 0, 8, 8);
    EXPECT_EQ(stage.paint(), Lines {});

    struct Step {
        Ref<Image> image;
        bool relayout;
        Lines drawn;
    };
    // The rows build on each other, as a relayout depends on the size of the image before: 2 x 2
    // to 2 x 2 needs none, 2 x 2 to 3 x 2 does.
    Step const steps[] = {
        { image(1, Dim(2, 2)), true, { "image #1 0,0-1,1 to 0,0-7,7" } },
        { image(2, Dim(2, 2)), false, { "image #2 0,0-1,1 to 0,0-7,7" } },
        { image(3, Dim(3, 2)), true, { "image #3 0,0-2,1 to 0,0-7,7" } },
        { Ref<Image>(), false, {} },
        // An empty previous image counts as the empty size.
        { image(4, Dim(0, 0)), false, { "image #4 0,0--1,-1 to 0,0-7,7" } },
    };
    int index = 0;
    for (Step const& step : steps) {
        field->image(step.image);
        EXPECT_EQ(layoutPending(), step.relayout) << index;
        EXPECT_TRUE(CompImpl::of(field)->hasPending(CompImpl::wholeArea)) << index;
        EXPECT_EQ(stage.paint(), step.drawn) << index;
        ++index;
    }
}

TEST_F(ImageFieldTest, FixedSizeHoldsForEveryKind)
{
    Ref<ImageField> field = ImageField::create(image(1, Dim(40, 30)));
    field->fixedSize(Dim(7, 8));
    EXPECT_EQ(sizesOf(field), "7x8 7x8 7x8");
    Ref<ImageField> bare = ImageField::create(Ref<Image>());
    // A width of 0 is taken as given, not as unset.
    bare->fixedSize(Dim(0, 2));
    EXPECT_EQ(sizesOf(bare), "0x2 0x2 0x2");
}

}
