#include "gui/widgets/DropDown.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

class DropDownTest : public WidgetTest {
protected:
    DropDownTest()
        : WidgetTest(Dim(200, 50), withFont | withTheme)
    {
        theme->at(21)->natural = Dim(16, 18);
        arrow = DropDown::create();
        for (Ref<EventNode> const& channel : { arrow->onPress(), arrow->onRelease(), arrow->onClick() })
            log->listen(channel, "arrow");
        show(arrow, 20, 10, 16, 18);
    }

    Ref<ButtonInt> arrow;
};

TEST_F(DropDownTest, IsANewButtonDrawnByTheArrowPart)
{
    ASSERT_TRUE(arrow);
    Ref<ButtonInt> other = DropDown::create();
    ASSERT_TRUE(other);
    EXPECT_NE(other, arrow);
    EXPECT_NE(other->comp(), arrow->comp());
    Dim const own = impl(arrow)->sizeOf(1, 3, 3);
    EXPECT_EQ(own.width, 16u);
    EXPECT_EQ(own.height, 18u);
    theme->paints.clear();
    impl(arrow)->repaintAll();
    settle();
    ASSERT_FALSE(theme->paints.empty());
    EXPECT_EQ(theme->paints.back().substr(0, 3), "21 ");
}

TEST_F(DropDownTest, FollowsThePrimaryButtonAndSpace)
{
    ASSERT_TRUE(arrow->comp()->hasFocus());
    mouse(MouseEv::move, 25, 15);
    mouse(MouseEv::press, 25, 15, 1);
    mouse(MouseEv::release, 25, 15, 1);
    EXPECT_TRUE(events.empty());
    mouse(MouseEv::press, 25, 15);
    EXPECT_TRUE(arrow->pressed());
    mouse(MouseEv::release, 25, 15);
    EXPECT_EQ(takeEvents(), (std::vector<std::string> { "arrow pressed", "arrow released", "arrow clicked" }));
    key(71);
    keyRelease(71);
    EXPECT_EQ(takeEvents(), (std::vector<std::string> { "arrow pressed", "arrow released", "arrow clicked" }));
    EXPECT_FALSE(arrow->pressed());
}

}
