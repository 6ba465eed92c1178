#include "gui/widgets/Container.h"
#include "gui/widgets/tests/WidgetStage.h"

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

class ContainerTest : public ::testing::Test {
protected:
    WidgetStage stage;
};

// Each container is placed at 10 x 6; the logging theme knows parts 18 and 20
// (border 2: insets left 2, right 3, top 4, bottom 5) but not 19.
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
        { "fill without edges", [] { return Container::create(1, 0xAA0000); }, false, "0,0,0,0",
          { "fill 0,0-9,5 #aa0000" } },
        { "fill with all edges", [] { return Container::create(1, 0xAA0000, 0x00BB00); }, false, "1,1,1,1",
          { "fill 0,0-9,5 #aa0000", "vline 0,0 0,5 #00bb00", "vline 9,0 9,5 #00bb00", "hline 0,0 9,0 #00bb00",
            "hline 0,5 9,5 #00bb00" } },
        { "left and top edges", [] { return Container::create(2, 0xAA0000, 0x0000CC, 0x5); }, false, "1,1,0,0",
          { "vline 0,0 0,5 #0000cc", "hline 0,0 9,0 #0000cc" } },
        { "right and bottom edges", [] { return Container::create(2, 0, 0x0000CC, 0xA); }, false, "0,0,1,1",
          { "vline 9,0 9,5 #0000cc", "hline 0,5 9,5 #0000cc" } },
        { "themed", [] { return Container::create(3, 0, 0, 0x1); }, false, "2,4,3,5", { "part 18 0,0 10x6 ---ae-" } },
        { "themed without its part", [] { return Container::create(4, 0, 0, 0x3); }, false, "1,0,1,0", {} },
        { "third themed look", [] { return Container::create(5); }, false, "2,4,3,5", { "part 20 0,0 10x6 ---ae-" } },
        { "unknown style", [] { return Container::create(6, 0xFF, 0xFF, 0xC); }, false, "0,1,0,1", {} },
    };
    for (Case const& c : cases) {
        WidgetStage own;
        own.theme({ { 18, 2 }, { 20, 2 } });
        Ref<Container> container = c.make();
        ASSERT_TRUE(container) << c.what;
        EXPECT_EQ(container->comp()->isTransparent(), c.transparent) << c.what;
        EXPECT_EQ(insets(container), c.insets) << c.what;
        own.place(container, 3, 4, 10, 6);
        EXPECT_EQ(own.paint(), c.drawn) << c.what;
    }
}

// Restyling takes effect at once; style 0 drops the painter and keeps the insets.
TEST_F(ContainerTest, RestylingSwitchesPainterAndTransparency)
{
    Ref<LoggingTheme> theme = stage.theme({ { 19, 1 } });
    Ref<Container> container = Container::create();
    stage.place(container, 0, 0, 4, 3);
    stage.paint();

    container->style(1, 0x102030);
    EXPECT_FALSE(container->comp()->isTransparent());
    EXPECT_EQ(stage.paint(), (Lines { "fill 0,0-3,2 #102030" }));

    container->style(2, 0x102030, 0x405060);
    EXPECT_EQ(insets(container), "1,1,1,1");
    EXPECT_EQ(stage.paint(), (Lines { "vline 0,0 0,2 #405060", "vline 3,0 3,2 #405060", "hline 0,0 3,0 #405060",
                                      "hline 0,2 3,2 #405060" }));

    container->style(0);
    EXPECT_TRUE(container->comp()->isTransparent());
    EXPECT_EQ(insets(container), "1,1,1,1");
    EXPECT_EQ(stage.paint(), Lines {});

    // The theme is asked when the style is set and again at each paint.
    uint32_t const asked = theme->asked;
    container->style(4);
    EXPECT_EQ(insets(container), "1,3,2,4");
    EXPECT_EQ(stage.paint(), (Lines { "part 19 0,0 4x3 ---ae-" }));
    CompImpl::of(container)->repaintAll();
    EXPECT_EQ(stage.paint(), (Lines { "part 19 0,0 4x3 ---ae-" }));
    EXPECT_EQ(theme->asked, asked + 3);
}

// Without a widget theme the themed styles draw nothing and use the flags.
TEST_F(ContainerTest, ThemedStylesWithoutATheme)
{
    Ref<Container> container = Container::create(3, 0, 0, 0x9);
    EXPECT_EQ(insets(container), "1,0,0,1");
    stage.place(container, 0, 0, 4, 3);
    EXPECT_EQ(stage.paint(), Lines {});
}

}
