#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ProgressBarTest : public ::testing::Test {
protected:
    // Runs the window's pending work and hands out what the theme painted (the
    // bar draws nothing else).
    Lines paint(WidgetWindow& on)
    {
        EXPECT_EQ(on.paint(), Lines {});
        Lines painted;
        painted.swap(install.theme->paints);
        return painted;
    }

    // Places the bar at that width and its preferred height and paints it whole.
    Lines show(Ref<ProgressBar> const& bar, uint32_t width)
    {
        stage.place(bar, 2, 3, width, CompImpl::of(bar)->sizeOf(1, 1, 1).height);
        return paint(stage);
    }

    WidgetWindow stage;
    ThemeInstall install;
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
        { 28,
          { "15 ---ae- 28x5 @0,0 +0,0", "16 ---ae- 5x3 @1,1 +0,0", "16 ---ae- 5x3 @8,1 +0,0",
            "17 ---ae- 5x3 @15,1 +0,0", "17 ---ae- 5x3 @22,1 +0,0" } },
        { 33,
          { "15 ---ae- 33x5 @0,0 +0,0", "16 ---ae- 5x3 @1,1 +0,0", "16 ---ae- 5x3 @8,1 +0,0",
            "17 ---ae- 5x3 @15,1 +0,0", "17 ---ae- 5x3 @22,1 +0,0", "17 ---ae- 4x3 @29,1 +0,0" } },
        { 19,
          { "15 ---ae- 19x5 @0,0 +0,0", "16 ---ae- 5x3 @1,1 +0,0", "17 ---ae- 5x3 @8,1 +0,0",
            "17 ---ae- 4x3 @15,1 +0,0" } },
    };
    for (Case const& c : cases) {
        WidgetWindow own;
        Ref<ProgressBar> bar = ProgressBar::create(4, Dim(5, 3), Dim(1, 1), 2, 2, 4);
        own.place(bar, 0, 0, c.width, 5);
        EXPECT_EQ(paint(own), c.drawn) << c.width;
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
    EXPECT_EQ(paint(stage),
              (Lines { "16 ---ae- 4x2 @15,0 +0,0", "16 ---ae- 4x2 @20,0 +0,0", "16 ---ae- 4x2 @25,0 +0,0",
                       "16 ---ae- 4x2 @30,0 +0,0" }));
    EXPECT_EQ(stage.surface->flushes, flushes + 1);

    bar->value(3);
    EXPECT_EQ(paint(stage),
              (Lines { "17 ---ae- 4x2 @15,0 +0,0", "17 ---ae- 4x2 @20,0 +0,0", "17 ---ae- 4x2 @25,0 +0,0",
                       "17 ---ae- 4x2 @30,0 +0,0" }));

    // Above the maximum counts as the maximum.
    bar->value(11);
    EXPECT_EQ(bar->value(), 10u);
    EXPECT_EQ(paint(stage).size(), 7u);
    bar->value(10);
    EXPECT_EQ(paint(stage), Lines {});
}

// Values near the 32-bit limit: 3e9 of 4e9 fills 7 of 10 segments.
TEST_F(ProgressBarTest, LargeValuesFillTheirShare)
{
    Ref<ProgressBar> bar = ProgressBar::create(10, Dim(4, 2), Dim(0, 0), 1, 3000000000u, 4000000000u);
    Lines const drawn = show(bar, 49);
    ASSERT_EQ(drawn.size(), 11u);
    EXPECT_EQ(drawn[7], "16 ---ae- 4x2 @30,0 +0,0");
    EXPECT_EQ(drawn[8], "17 ---ae- 4x2 @35,0 +0,0");
}

// Bars that would divide by zero or count segments past the width: a maximum of
// 0 fills nothing; a component narrower than its borders, or segments and gaps
// of no width, show the frame alone.
TEST_F(ProgressBarTest, DegenerateBarsDrawTheFrameAndWhatFits)
{
    struct Case {
        char const* what;
        Ref<ProgressBar> bar;
        uint32_t width;
        Lines drawn;
        // A new value changes no segment.
        uint32_t next;
    };
    Case const cases[] = {
        { "maximum 0",
          ProgressBar::create(2, Dim(5, 3), Dim(1, 1), 2, 0, 0),
          15,
          { "15 ---ae- 15x5 @0,0 +0,0", "17 ---ae- 5x3 @1,1 +0,0", "17 ---ae- 5x3 @8,1 +0,0" },
          5 },
        { "narrower than the borders",
          ProgressBar::create(3, Dim(5, 3), Dim(5, 1), 2, 1, 2),
          2,
          { "15 ---ae- 2x5 @0,0 +0,0" },
          2 },
        { "segments and gaps of no width",
          ProgressBar::create(3, Dim(0, 3), Dim(1, 1), 0, 1, 2),
          20,
          { "15 ---ae- 20x5 @0,0 +0,0" },
          0 },
    };
    for (Case const& c : cases) {
        WidgetWindow own;
        own.place(c.bar, 0, 0, c.width, 5);
        EXPECT_EQ(paint(own), c.drawn) << c.what;
        c.bar->value(c.next);
        EXPECT_EQ(paint(own), Lines {}) << c.what;
    }
    EXPECT_EQ(cases[0].bar->value(), 0u);
}

// Without a widget theme the bar draws nothing but keeps its sizes.
TEST_F(ProgressBarTest, NoThemeDrawsNothing)
{
    themeSet(Ref<GuiwidgetsTheme>());
    Ref<ProgressBar> bar = ProgressBar::create(4, Dim(5, 3), Dim(1, 1), 2, 2, 4);
    EXPECT_EQ(show(bar, 28), Lines {});
    bar->value(4);
    EXPECT_EQ(paint(stage), Lines {});
    EXPECT_EQ(sizesOf(bar), "100x5 28x5 maxx5");
}

}
