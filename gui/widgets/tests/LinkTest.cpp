/*
 * Checks a clickable text link: which input raises its action, how hover and focus change its
 * drawing, and which text changes need layout. The fixture places one link and attaches a log that
 * writes into actions, so that raised events can be counted. Input goes through the window, and
 * its effect is read from actions, from the repainted drawing or from the link's pending flags.
 * Pointer and focus state carry over between the steps of a test, so their order matters.
 */
#include "gui/widgets/Link.h"
#include "gui/base/tests/EventLog.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <functional>

namespace {

// "Help" is 20 pixels wide in the test font, 10 high: the link asks for 20 x 12.
class LinkTest : public WidgetTest {
protected:
    LinkTest()
        : WidgetTest(Dim(200, 50), withFont)
    {
        link = Link::create(String::create("Help"));
        link->onAction()->ins(heard);
        show(link, 10, 5, 30, 12);
    }

    Ref<Link> link;
    std::vector<std::string> actions;
    // Built before the constructor body runs, which already attaches it to the link.
    Ref<EventLog> heard { new EventLog(&actions,
                                       [](Ref<Event> const& e) { return ActionEv::cast(e) ? "action" : ""; }) };
};

TEST_F(LinkTest, ClicksAndKeysRaiseTheAction)
{
    ASSERT_TRUE(link);
    EXPECT_EQ(link->comp()->cursor(), 1u);
    // Releases go to the component under the pointer at the last move.
    mouse(MouseEv::move, 12, 7);
    // No action event: nothing is raised.
    click(12, 7);
    key(71);
    EXPECT_TRUE(actions.empty());

    link->action(Ref<ActionEv>(new ActionEv(String::create("help:index"))));
    struct Case {
        char const* what;
        std::function<void()> input;
        int actions;
    };
    // The link covers 10 to 39 across and 5 to 16 down, so 39,16 is its last pixel and 40,7 lies
    // outside. A release raises the action without a press before it, also for button 1; a press
    // by itself raises nothing.
    Case const cases[] = {
        { "click", [&] { click(12, 7); }, 1 },
        { "release at the last pixel", [&] { mouse(MouseEv::release, 39, 16); }, 1 },
        { "release just right of it", [&] { mouse(MouseEv::release, 40, 7); }, 0 },
        { "release of another button", [&] { mouse(MouseEv::release, 12, 7, 1); }, 1 },
        { "press alone", [&] { mouse(MouseEv::press, 12, 7); }, 0 },
        { "Space", [&] { key(71); }, 1 },
        { "Enter", [&] { key(41); }, 1 },
        { "Space released", [&] { keyRelease(71); }, 0 },
        { "another key", [&] { key(72); }, 0 },
    };
    for (Case const& c : cases) {
        actions.clear();
        c.input();
        EXPECT_EQ(actions.size(), size_t(c.actions)) << c.what;
    }
}

TEST_F(LinkTest, DrawsUnderlinedInTheColourOfItsHoverTwiceWhileFocused)
{
    Dim const own = impl(link)->sizeOf(1, 3, 3);
    EXPECT_EQ(own.width, 20u);
    EXPECT_EQ(own.height, 12u);
    ASSERT_TRUE(link->comp()->hasFocus()); // the frame's only focusable component
    // The text is 20 wide, but the lines cross the full 30 of the link. They lie below the 10
    // pixels of text, at 10 and, with focus, also at 11.
    impl(link)->repaintAll();
    EXPECT_EQ(
        repainted(),
        (std::vector<std::string> { "text 'Help' 0,0 #000080", "line 0,10 29,10 #000080", "line 0,11 29,11 #000080" }));
    frame->focusAway();
    link->thirdColor(0xFF0000);
    EXPECT_EQ(link->thirdColor(), 0xFF0000u);
    // The hover colour is not thirdColor: that was just set to 0xFF0000, yet the link is drawn in
    // 0x0000ff. One line is left because the focus is gone.
    mouse(MouseEv::move, 12, 7); // the pointer enters
    EXPECT_EQ(repainted(), (std::vector<std::string> { "text 'Help' 0,0 #0000ff", "line 0,10 29,10 #0000ff" }));
    mouse(MouseEv::move, 100, 30); // and leaves
    link->color(0x102030);
    EXPECT_EQ(repainted(), (std::vector<std::string> { "text 'Help' 0,0 #102030", "line 0,10 29,10 #102030" }));
}

TEST_F(LinkTest, TextChangesLayOutOnlyWhenTheSizeChanges)
{
    struct Case {
        char const* text; // null: an empty Ref
        bool layout, repaint;
    };
    // Each case is compared with the text left by the one before. An empty string after an empty
    // Ref changes nothing.
    Case const cases[] = {
        { "Help", false, false }, // equal
        { "Hlep", false, true }, // the same width
        { "Hints", true, true },  { nullptr, true, true }, { nullptr, false, false }, // already empty
        { "", false, false },     { "Go", true, true },
    };
    for (Case const& c : cases) {
        settle();
        link->text(c.text ? String::create(c.text) : Ref<String>());
        EXPECT_EQ(impl(link)->hasPending(CompImpl::layout), c.layout) << (c.text ? c.text : "(none)");
        EXPECT_EQ(impl(link)->hasPending(CompImpl::wholeArea), c.repaint) << (c.text ? c.text : "(none)");
    }
    // The font and the colour are those the link already has. The thirdColor is new, but does not
    // ask for a repaint either.
    settle();
    link->font(font);
    link->color(0x000080);
    link->thirdColor(1);
    EXPECT_FALSE(impl(link)->hasPending(CompImpl::wholeArea));
    link->font(Ref<Font>(new TestFont()));
    EXPECT_TRUE(impl(link)->hasPending(CompImpl::layout));
}

}
