#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/tests/WidgetStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBarTest() { stage.theme({ { 15, 0 }, { 16, 0 }, { 17, 0 } }); }

    // Places the bar at that width and its preferred height and paints it whole.
    Lines show(Ref<ProgressBar> const& bar, uint32_t width)
    {
        stage.place(bar, 2, 3, width, CompImpl::of(bar)->sizeOf(1, 1, 1).height);
        return stage.paint();
    }

    WidgetStage stage;
};

TEST_F(ProgressBarTest, SizesFollowSegmentsGapsAndBorders)
{
    // 10 segments of 6 x 8, gap 1, borders 2 and 3.
    EXPECT_EQ(sizesOf(ProgressBar::create(10, Dim(6, 8), Dim(2, 3), 1, 0, 10)), "100x14 73x14 maxx14");
    // The minimum width is 100 whatever the segments need.
    EXPECT_EQ(sizesOf(ProgressBar::create(2, Dim(100, 1), Dim(0, 0), 5, 0, 10)), "100x1 205x1 maxx1");
    // No segments: the borders alone.
    EXPECT_EQ(sizesOf(ProgressBar::create(0, Dim(6, 8), Dim(2, 3), 1, 0, 10)), "100x14 4x14 maxx14");
}

// Four segments of 5 x 3, gap 2, border 1 ask for 28 pixels; a wider bar shows
// more segments, a narrower one fewer, the last one cut at the right border.
TEST_F(ProgressBarTest, FullPaintDrawsFrameFilledAndEmptySegments)
{
    struct Case {
        uint32_t width;
        Lines drawn;
    };
    Case const cases[] = {
        { 28, { "part 15 0,0 28x5 ---ae-", "part 16 1,1 5x3 ---ae-", "part 16 8,1 5x3 ---ae-",
                "part 17 15,1 5x3 ---ae-", "part 17 22,1 5x3 ---ae-" } },
        { 33, { "part 15 0,0 33x5 ---ae-", "part 16 1,1 5x3 ---ae-", "part 16 8,1 5x3 ---ae-",
                "part 17 15,1 5x3 ---ae-", "part 17 22,1 5x3 ---ae-", "part 17 29,1 4x3 ---ae-" } },
        { 19, { "part 15 0,0 19x5 ---ae-", "part 16 1,1 5x3 ---ae-", "part 17 8,1 5x3 ---ae-",
                "part 17 15,1 4x3 ---ae-" } },
    };
    for (Case const& c : cases) {
        WidgetStage own;
        own.theme({ { 15, 0 }, { 16, 0 }, { 17, 0 } });
        Ref<ProgressBar> bar = ProgressBar::create(4, Dim(5, 3), Dim(1, 1), 2, 2, 4);
        own.place(bar, 0, 0, c.width, 5);
        EXPECT_EQ(own.paint(), c.drawn) << c.width;
    }
}

// On a ten-segment bar (4 x 2 segments, gap 1, no border) a new value repaints
// only the segments that changed, without the frame, then flushes.
TEST_F(ProgressBarTest, NewValueRedrawsOnlyChangedSegments)
{
    Ref<ProgressBar> bar = ProgressBar::create(10, Dim(4, 2), Dim(0, 0), 1, 3, 10);
    ASSERT_EQ(show(bar, 49).size(), 11u);
    uint32_t const flushes = stage.surface->flushes;

    bar->value(7);
    EXPECT_EQ(bar->value(), 7u);
    EXPECT_EQ(stage.paint(), (Lines { "part 16 15,0 4x2 ---ae-", "part 16 20,0 4x2 ---ae-",
                                      "part 16 25,0 4x2 ---ae-", "part 16 30,0 4x2 ---ae-" }));
    EXPECT_EQ(stage.surface->flushes, flushes + 1);

    bar->value(3);
    EXPECT_EQ(stage.paint(), (Lines { "part 17 15,0 4x2 ---ae-", "part 17 20,0 4x2 ---ae-",
                                      "part 17 25,0 4x2 ---ae-", "part 17 30,0 4x2 ---ae-" }));

    // Above the maximum counts as the maximum.
    bar->value(11);
    EXPECT_EQ(bar->value(), 10u);
    EXPECT_EQ(stage.paint().size(), 7u);
    bar->value(10);
    EXPECT_EQ(stage.paint(), Lines {});
}

// Values near the 32-bit limit: 3e9 of 4e9 fills 7 of 10 segments.
TEST_F(ProgressBarTest, LargeValuesFillTheirShare)
{
    Ref<ProgressBar> bar = ProgressBar::create(10, Dim(4, 2), Dim(0, 0), 1, 3000000000u, 4000000000u);
    Lines const drawn = show(bar, 49);
    ASSERT_EQ(drawn.size(), 11u);
    EXPECT_EQ(drawn[7], "part 16 30,0 4x2 ---ae-");
    EXPECT_EQ(drawn[8], "part 17 35,0 4x2 ---ae-");
}

// Bars that would divide by zero or count segments past the width: a maximum of
// 0 fills nothing; a component narrower than its borders, or segments and gaps
// of no width, show the frame alone.
TEST_F(ProgressBarTest, DegenerateBarsDrawTheFrameAndWhatFits)
{
    Ref<ProgressBar> empty = ProgressBar::create(2, Dim(5, 3), Dim(1, 1), 2, 0, 0);
    EXPECT_EQ(show(empty, 15), (Lines { "part 15 0,0 15x5 ---ae-", "part 17 1,1 5x3 ---ae-",
                                        "part 17 8,1 5x3 ---ae-" }));
    empty->value(5);
    EXPECT_EQ(empty->value(), 0u);
    EXPECT_EQ(stage.paint(), Lines {});

    WidgetStage narrowStage;
    narrowStage.theme({ { 15, 0 }, { 16, 0 }, { 17, 0 } });
    Ref<ProgressBar> narrow = ProgressBar::create(3, Dim(5, 3), Dim(5, 1), 2, 1, 2);
    narrowStage.place(narrow, 0, 0, 2, 5);
    EXPECT_EQ(narrowStage.paint(), (Lines { "part 15 0,0 2x5 ---ae-" }));
    narrow->value(2);
    EXPECT_EQ(narrowStage.paint(), Lines {});

    WidgetStage flatStage;
    flatStage.theme({ { 15, 0 }, { 16, 0 }, { 17, 0 } });
    Ref<ProgressBar> flat = ProgressBar::create(3, Dim(0, 3), Dim(1, 1), 0, 1, 2);
    flatStage.place(flat, 0, 0, 20, 5);
    EXPECT_EQ(flatStage.paint(), (Lines { "part 15 0,0 20x5 ---ae-" }));
    flat->value(0);
    EXPECT_EQ(flatStage.paint(), Lines {});
}

// Without a widget theme the bar draws nothing but keeps its sizes.
TEST_F(ProgressBarTest, NoThemeDrawsNothing)
{
    themeSet(Ref<GuiwidgetsTheme>());
    Ref<ProgressBar> bar = ProgressBar::create(4, Dim(5, 3), Dim(1, 1), 2, 2, 4);
    EXPECT_EQ(show(bar, 28), Lines {});
    bar->value(4);
    EXPECT_EQ(stage.paint(), Lines {});
    EXPECT_EQ(sizesOf(bar), "100x5 28x5 maxx5");
}

}
