/*
 * Checks the flat theme through the plug-in's create, by painting single parts on a pixel surface
 * and reading the pixels back. The fixture starts the fake kernel and files, then creates a theme;
 * paint turns a part number, a rectangle and a string of flag letters into a finished surface. The
 * tests cover the parts' geometry, painting within bounds, the shape of marks and arrows, and
 * colours read from an ini file.
 */
#include "gui/theme/FlatTheme.h"
#include "gui/base/tests/PixelSurface.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The plug-in's export, as the widget library calls it.
Ref<GuiwidgetsTheme> create(Ref<String> iniName);

namespace {

// A pixel counts as drawn only when it differs from this colour, so it must stay unlike the
// colours the parts paint with.
uint32_t const background = 0x00FF00;

// Each flag is one letter, in any order, and a missing letter means false: "aes" is active,
// enabled and selected, while "" is an inactive, switched-off control.
Ref<ThemeState> stateAt(Point pos, Dim size, std::string const& flags)
{
    Ref<ThemeState> state(new ThemeState());
    state->pos = pos;
    state->size = size;
    state->hover = flags.find('h') != std::string::npos;
    state->pressed = flags.find('p') != std::string::npos;
    state->focused = flags.find('f') != std::string::npos;
    state->active = flags.find('a') != std::string::npos;
    state->enabled = flags.find('e') != std::string::npos;
    state->selected = flags.find('s') != std::string::npos;
    return state;
}

class FlatThemeTest : public ::testing::Test {
protected:
    // Each call paints on a fresh surface, so no ink is left from an earlier call. The part number
    // must be below 22, since the Ref from part is used unchecked.
    Ref<PixelSurface> paint(uint32_t part, Point pos, Dim size, std::string const& flags, int32_t side = 40)
    {
        Ref<PixelSurface> surface(new PixelSurface(side, side, background));
        theme->part(part)->paint(surface, stateAt(pos, size, flags));
        return surface;
    }

    // Members are set up in this order: the files need the kernel, and the theme comes last so
    // that both fakes stand when its look is created.
    FakeKernel& kernel = FakeKernel::start();
    FakeEmbeddedFiles files { kernel };
    Ref<GuiwidgetsTheme> theme = create(String::create("flat.ini"));
};

TEST_F(FlatThemeTest, ThePluginGivesEveryPartAndItsGeometry)
{
    // Asserted rather than expected, because the lines below go through the theme.
    ASSERT_TRUE(theme);
    EXPECT_TRUE(theme->iniFile()->equals("flat.ini"));
    EXPECT_EQ(theme->parts(), 22u);
    // 22 is one past the last identifier, 21, and has to give an empty Ref.
    EXPECT_FALSE(theme->part(22));
    for (uint32_t id = 0; id < 22; ++id)
        EXPECT_TRUE(theme->part(id)) << id;

    // The bar's thickness comes from the shortest thumbs; the thumbs grow in length.
    EXPECT_EQ(theme->part(8)->size().height, theme->part(2)->size().height);
    // The same holds for the upright bar with width and height swapped: parts 12 to 14 share their
    // width with part 4's and grow in height.
    EXPECT_EQ(theme->part(12)->size().width, theme->part(4)->size().width);
    EXPECT_LT(theme->part(8)->size().width, theme->part(9)->size().width);
    EXPECT_LT(theme->part(9)->size().width, theme->part(10)->size().width);
    EXPECT_LT(theme->part(12)->size().height, theme->part(13)->size().height);
    EXPECT_LT(theme->part(13)->size().height, theme->part(14)->size().height);

    // Left unset on purpose of the call: insets has to fill them before they are read.
    int32_t left, right, top, bottom;
    theme->part(6)->insets(left, right, top, bottom);
    EXPECT_GT(left, 0);
    EXPECT_GT(top, 0);
}

// Every part, in every look, draws inside the rectangle its state gives and
// nowhere else; an empty rectangle draws nothing.
TEST_F(FlatThemeTest, EveryPartDrawsOnlyInsideItsRectangle)
{
    Point const pos(5, 7);
    Dim const size(20, 16);
    for (uint32_t id = 0; id < 22; ++id) {
        // The flags run from a switched-off control through single states to all six at once, so a
        // look chosen by a combination is painted too.
        for (std::string flags : { "", "ae", "hae", "pae", "fae", "sae", "haefps" }) {
            SCOPED_TRACE(std::to_string(id) + " " + flags);
            Ref<PixelSurface> surface = paint(id, pos, size, flags);
            bool drawnInside = false;
            for (int32_t y = 0; y < surface->height; ++y) {
                for (int32_t x = 0; x < surface->width; ++x) {
                    // The 20 and 16 repeat size above and must change with it. The rectangle
                    // covers x 5 to 24 and y 7 to 22, which leaves a margin on every side of the
                    // 40 by 40 surface to catch stray pixels.
                    bool inside = x >= pos.x && x < pos.x + 20 && y >= pos.y && y < pos.y + 16;
                    if (!inside)
                        ASSERT_EQ(surface->at(x, y), background) << x << "," << y;
                    else if (surface->at(x, y) != background)
                        drawnInside = true;
                }
            }
            // Without this a part that paints nothing at all would pass the bounds check.
            EXPECT_TRUE(drawnInside);
            EXPECT_EQ(surface->outside, 0u);
        }
        // Sizes too small for an outline with a face inside. With a width or height of 0 no pixel
        // counts as inside, so the whole surface must keep the background; with 1 by 1 only the
        // pixel at 1,1 may change.
        for (Dim tiny : { Dim(0, 10), Dim(10, 0), Dim(1, 1), Dim(2, 3), Dim(3, 2) }) {
            SCOPED_TRACE(std::to_string(id) + " tiny " + std::to_string(tiny.width) + "x"
                         + std::to_string(tiny.height));
            Ref<PixelSurface> surface = paint(id, Point(1, 1), tiny, "haefps", 6);
            for (int32_t y = 0; y < 6; ++y) {
                for (int32_t x = 0; x < 6; ++x) {
                    bool inside = x >= 1 && x < 1 + int32_t(tiny.width) && y >= 1 && y < 1 + int32_t(tiny.height);
                    if (!inside) {
                        ASSERT_EQ(surface->at(x, y), background) << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(surface->outside, 0u);
        }
    }
}

TEST_F(FlatThemeTest, MarksShowTheirStateAndArrowsPointTheirWay)
{
    uint32_t const field = 0xFFFFFF;
    uint32_t const mark = 0x1F1F1F;
    auto count = [](Ref<PixelSurface> const& surface, uint32_t colour) {
        int n = 0;
        for (uint32_t pixel : surface->pixels)
            n += pixel == colour;
        return n;
    };
    // An enabled but unselected box has no pixel in the mark colour, so the ink counted on the
    // next line can only come from the tick.
    EXPECT_EQ(count(paint(0, Point(), Dim(13, 13), "ae"), mark), 0);
    EXPECT_GT(count(paint(0, Point(), Dim(13, 13), "aes"), mark), 8);
    EXPECT_EQ(count(paint(0, Point(), Dim(13, 13), "as"), mark), 0); // switched off: pale tick

    Ref<PixelSurface> radio = paint(1, Point(), Dim(13, 13), "aes", 13);
    EXPECT_EQ(radio->at(0, 0), background); // round: the corners stay
    EXPECT_EQ(radio->at(12, 12), background);
    // In a 13 by 13 mark the pixel 6,6 is the exact centre, with six pixels on either side. The
    // dot must cover it but stop short of 6,2, where the field still shows.
    EXPECT_EQ(radio->at(6, 6), mark);
    EXPECT_EQ(radio->at(6, 2), field);
    // Without the selected flag the same centre pixel shows the field, so the dot does come from
    // the state.
    EXPECT_EQ(paint(1, Point(), Dim(13, 13), "ae", 13)->at(6, 6), field);

    // Columns of arrow ink from left to right: a left arrow widens, a right one narrows.
    auto inkColumns = [&](uint32_t part) {
        Ref<PixelSurface> surface = paint(part, Point(), Dim(16, 16), "ae", 16);
        std::vector<int> columns;
        for (int32_t x = 0; x < 16; ++x) {
            int n = 0;
            for (int32_t y = 0; y < 16; ++y)
                n += surface->at(x, y) == mark;
            // Columns without ink are skipped, so the list describes the arrow's shape and not its
            // place in the 16 by 16 part.
            if (n)
                columns.push_back(n);
        }
        return columns;
    };
    EXPECT_EQ(inkColumns(2), (std::vector<int> { 1, 3, 5, 7 }));
    EXPECT_EQ(inkColumns(3), (std::vector<int> { 7, 5, 3, 1 }));
    // Seven columns rising to 4 and falling again are a triangle that points up or down; column
    // counts alone do not tell which.
    EXPECT_EQ(inkColumns(21), (std::vector<int> { 1, 2, 3, 4, 3, 2, 1 }));
}

TEST_F(FlatThemeTest, TheThemeIniChangesColoursAndBadValuesKeepTheDefaults)
{
    // One good value and two bad ones: "lots" is no number, and 0x1000000 is one more than the
    // largest 24-bit colour, 0xFFFFFF. The file is added before create, which builds the look.
    files.add("mine.ini", "[colours]\r\nface = 0x102030\r\nborder = lots\r\nfocus = 0x1000000\r\n");
    Ref<GuiwidgetsTheme> mine = create(String::create("mine.ini"));
    ASSERT_TRUE(mine);
    Ref<PixelSurface> surface(new PixelSurface(20, 20, background));
    mine->part(6)->paint(surface, stateAt(Point(), Dim(20, 20), "ae"));
    EXPECT_EQ(surface->at(10, 10), 0x102030u);
    // The corner lies on the outline, so it shows the default border colour in place of the bad
    // value.
    EXPECT_EQ(surface->at(0, 0), 0x8C8C8Cu);
    // Painted over the same surface: with the focus flag the outline covers the corner again, now
    // in the default focus colour.
    mine->part(6)->paint(surface, stateAt(Point(), Dim(20, 20), "aef"));
    EXPECT_EQ(surface->at(0, 0), 0x2D6CC0u);
}

} // namespace
