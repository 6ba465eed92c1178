#include "gui/widgets/Container.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Insets as "left,top,right,bottom".
std::string insets(Ref<ContainerInt> const& item)
{
    int32_t l = -1, t = -1, r = -1, b = -1;
    CompImpl::of(item)->insets(&l, &t, &r, &b);
    return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b);
}

// The test theme without part 19.
class ThemeWithoutPart19 : public TestTheme {
public:
    Ref<CompTheme> part(uint32_t id) override { return id == 19 ? Ref<CompTheme>() : TestTheme::part(id); }
};

class ContainerTest : public ::testing::Test {
protected:
    // Runs the window's pending work; what the surface drew and what the theme
    // painted, in one list.
    Lines paint(WidgetWindow& on)
    {
        Lines drawn = on.paint();
        if (theme) {
            drawn.insert(drawn.end(), theme->paints.begin(), theme->paints.end());
            theme->paints.clear();
        }
        return drawn;
    }

    WidgetWindow stage;
    Ref<TestTheme> theme;
};

// Each container is placed at 10 x 6; the theme's parts 18 and 20 have the
// insets left 2, right 3, top 4, bottom 5; there is no part 19.
TEST_F(ContainerTest, StylesDrawTheirBackgroundAndSetTheirInsets)
{
    struct Case {
        char const* what;
        Ref<Container> (*make)();
        bool transparent;
        std::string insets;
        Lines drawn;
    };
    Case const cases[] = {
        { "plain", [] { return Container::create(); }, true, "0,0,0,0", {} },
        { "fill without edges",
          [] { return Container::create(1, 0xAA0000); },
          false,
          "0,0,0,0",
          { "fill 0,0-9,5 #aa0000" } },
        { "fill with all edges",
          [] { return Container::create(1, 0xAA0000, 0x00BB00); },
          false,
          "1,1,1,1",
          { "fill 0,0-9,5 #aa0000", "vline 0,0 0,5 #00bb00", "vline 9,0 9,5 #00bb00", "hline 0,0 9,0 #00bb00",
            "hline 0,5 9,5 #00bb00" } },
        { "left and top edges",
          [] { return Container::create(2, 0xAA0000, 0x0000CC, 0x5); },
          false,
          "1,1,0,0",
          { "vline 0,0 0,5 #0000cc", "hline 0,0 9,0 #0000cc" } },
        { "right and bottom edges",
          [] { return Container::create(2, 0, 0x0000CC, 0xA); },
          false,
          "0,0,1,1",
          { "vline 9,0 9,5 #0000cc", "hline 0,5 9,5 #0000cc" } },
        { "themed", [] { return Container::create(3, 0, 0, 0x1); }, false, "2,4,3,5", { "18 ---ae- 10x6 @0,0 +0,0" } },
        { "themed without its part", [] { return Container::create(4, 0, 0, 0x3); }, false, "1,0,1,0", {} },
        { "third themed look", [] { return Container::create(5); }, false, "2,4,3,5", { "20 ---ae- 10x6 @0,0 +0,0" } },
        { "unknown style", [] { return Container::create(6, 0xFF, 0xFF, 0xC); }, false, "0,1,0,1", {} },
    };
    ThemeInstall install;
    theme = Ref<TestTheme>(new ThemeWithoutPart19());
    themeSet(theme);
    for (uint32_t id : { 18u, 20u }) {
        int32_t const borders[4] = { 2, 3, 4, 5 };
        std::copy(borders, borders + 4, theme->at(id)->borders);
    }
    for (Case const& c : cases) {
        WidgetWindow own;
        Ref<Container> container = c.make();
        ASSERT_TRUE(container) << c.what;
        EXPECT_EQ(container->comp()->isTransparent(), c.transparent) << c.what;
        EXPECT_EQ(insets(container), c.insets) << c.what;
        own.place(container, 3, 4, 10, 6);
        EXPECT_EQ(paint(own), c.drawn) << c.what;
    }
}

// Restyling takes effect at once; style 0 drops the painter and keeps the insets.
TEST_F(ContainerTest, RestylingSwitchesPainterAndTransparency)
{
    ThemeInstall install;
    theme = install.theme;
    int32_t const borders[4] = { 1, 2, 3, 4 };
    std::copy(borders, borders + 4, theme->at(19)->borders);
    Ref<Container> container = Container::create();
    stage.place(container, 0, 0, 4, 3);
    paint(stage);

    container->style(1, 0x102030);
    EXPECT_FALSE(container->comp()->isTransparent());
    EXPECT_EQ(paint(stage), (Lines { "fill 0,0-3,2 #102030" }));

    container->style(2, 0x102030, 0x405060);
    EXPECT_EQ(insets(container), "1,1,1,1");
    EXPECT_EQ(
        paint(stage),
        (Lines { "vline 0,0 0,2 #405060", "vline 3,0 3,2 #405060", "hline 0,0 3,0 #405060", "hline 0,2 3,2 #405060" }));

    container->style(0);
    EXPECT_TRUE(container->comp()->isTransparent());
    EXPECT_EQ(insets(container), "1,1,1,1");
    EXPECT_EQ(paint(stage), Lines {});

    // The theme is asked when the style is set and again at each paint.
    int const asked = theme->asked[19];
    container->style(4);
    EXPECT_EQ(insets(container), "1,3,2,4");
    EXPECT_EQ(paint(stage), (Lines { "19 ---ae- 4x3 @0,0 +0,0" }));
    CompImpl::of(container)->repaintAll();
    EXPECT_EQ(paint(stage), (Lines { "19 ---ae- 4x3 @0,0 +0,0" }));
    EXPECT_EQ(theme->asked[19], asked + 3);
}

// Without a widget theme the themed styles draw nothing and use the flags.
TEST_F(ContainerTest, ThemedStylesWithoutATheme)
{
    Ref<Container> container = Container::create(3, 0, 0, 0x9);
    EXPECT_EQ(insets(container), "1,0,0,1");
    stage.place(container, 0, 0, 4, 3);
    EXPECT_EQ(paint(stage), Lines {});
}

}
