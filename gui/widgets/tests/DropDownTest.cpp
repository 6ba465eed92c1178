#include "gui/base/tests/EventLog.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/DropDown.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/TextWidgetHarness.h"

namespace {

class DropDownTest : public TextWidgetHarness {
protected:
    DropDownTest()
    {
        install.theme->at(21)->natural = Dim(16, 18);
        arrow = DropDown::create();
        for (Ref<EventNode> const& channel : { arrow->onPress(), arrow->onRelease(), arrow->onClick() })
            channel->ins(heard);
        place(arrow, 20, 10, 16, 18);
    }

    void mouse(uint32_t id, int32_t x, int32_t y, uint32_t button = 0)
    {
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(id, Point(x, y), Point(), button, ++time)));
    }
    void keyRelease(uint32_t code)
    {
        frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::release, code, 0, 0, ++time)));
    }

    ThemeInstall install;
    Ref<ButtonInt> arrow;
    std::vector<std::string> log;
    Ref<EventLog> heard { new EventLog(&log, [](Ref<Event> const& e) {
        Ref<ButtonEv> button = ButtonEv::cast(e);
        return button ? std::to_string(button->id()) : std::string();
    }) };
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
    install.theme->paints.clear();
    impl(arrow)->repaintAll();
    settle();
    ASSERT_FALSE(install.theme->paints.empty());
    EXPECT_EQ(install.theme->paints.back().substr(0, 3), "21 ");
}

TEST_F(DropDownTest, FollowsThePrimaryButtonAndSpace)
{
    ASSERT_TRUE(arrow->comp()->hasFocus());
    mouse(MouseEv::move, 25, 15);
    mouse(MouseEv::press, 25, 15, 1);
    mouse(MouseEv::release, 25, 15, 1);
    EXPECT_TRUE(log.empty());
    mouse(MouseEv::press, 25, 15);
    EXPECT_TRUE(arrow->pressed());
    mouse(MouseEv::release, 25, 15);
    EXPECT_EQ(log, (std::vector<std::string> { "0", "1", "2" }));
    log.clear();
    key(71);
    keyRelease(71);
    EXPECT_EQ(log, (std::vector<std::string> { "0", "1", "2" }));
    EXPECT_FALSE(arrow->pressed());
}

}
