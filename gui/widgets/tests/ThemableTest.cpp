#include "gui/widgets/ThemableButton.h"
#include "gui/widgets/ThemableComp.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// A focusable themable button of part 2 at (10,10) 16x16, focused, and another
// focusable component beside it.
struct ArrowWindow {
    explicit ArrowWindow(bool withAction)
    {
        arrow = ThemableButton::create(2);
        arrow->comp()->setFocusable(true);
        h.place(arrow, 10, 10, 16, 16);
        other = Comp::create();
        other->setFocusable(true);
        h.place(other, 40, 10, 16, 16);
        if (withAction)
            arrow->action(Ref<ActionEv>(new ActionEv()));
        for (Ref<EventNode> const& channel :
             { arrow->onPress(), arrow->onRelease(), arrow->onClick(), arrow->onAction() })
            h.log->listen(channel, "arrow");
        h.paints();
    }

    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    Ref<ThemableButton> arrow;
    Ref<Comp> other;
};

TEST(ThemableButtonTest, BehaviourTable)
{
    Lines const click = { "arrow pressed", "arrow released", "arrow clicked", "arrow action" };
    struct Case {
        char const* what;
        bool withAction;
        char const* steps;
        Lines events;
        bool pressedAfter;
    } const cases[] = {
        { "click", true, "move 15 15; press 15 15; release 15 15", click, false },
        { "click without an action event",
          false,
          "move 15 15; press 15 15; release 15 15",
          { "arrow pressed", "arrow released", "arrow clicked" },
          false },
        { "dragged out and back in",
          true,
          "move 15 15; press 15 15; drag 60 50; drag 15 15; release 15 15",
          { "arrow pressed", "arrow released", "arrow pressed", "arrow released", "arrow clicked", "arrow action" },
          false },
        { "far edges count as inside",
          true,
          "move 15 15; press 15 15; drag 60 50; drag 26 26",
          { "arrow pressed", "arrow released", "arrow pressed" },
          true },
        { "past the far edges is outside",
          true,
          "move 15 15; press 15 15; drag 27 15",
          { "arrow pressed", "arrow released" },
          false },
        { "other mouse button", true, "move 15 15; press 15 15 1; release 15 15 1", {}, false },
        { "release while up", true, "move 15 15; release 15 15", {}, false },
        { "space", true, "space", click, false },
        { "space repeating", true, "down 71; down 71; up 71", click, false },
        { "space released while up", true, "up 71", {}, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ArrowWindow window(c.withAction);
        window.h.script(c.steps);
        EXPECT_EQ(window.h.takeEvents(), c.events);
        EXPECT_EQ(window.arrow->pressed(), c.pressedAfter);
    }
}

TEST(ThemableButtonTest, LosingTheFocusLetsGoSilentlyAndTheLookFollows)
{
    ArrowWindow window(true);
    WidgetWindow& h = window.h;
    h.script("move 15 15");
    EXPECT_EQ(h.paints(), (Lines { "2 h-fae- 16x16 @0,0 +0,0" }));
    h.script("press 15 15");
    EXPECT_EQ(h.paints(), (Lines { "2 hpfae- 16x16 @0,0 +0,0" }));
    h.frame->focus(window.other);
    EXPECT_FALSE(window.arrow->pressed());
    EXPECT_EQ(h.paints(), (Lines { "2 ---ae- 16x16 @0,0 +0,0" }));
    h.script("release 15 15");
    EXPECT_EQ(h.takeEvents(), (Lines { "arrow pressed" }));
    window.arrow->comp()->setEnabled(false);
    EXPECT_EQ(h.paints(), (Lines { "2 ---a-- 16x16 @0,0 +0,0" }));
}

TEST(ThemableButtonTest, SizeIsThePartsAndTheEventsCarryTheButton)
{
    ArrowWindow window(false);
    WidgetWindow& h = window.h;
    h.theme->at(2)->natural = Dim(16, 14);
    for (uint32_t kind = 0; kind < 3; ++kind) {
        Dim size;
        window.arrow->size(&size, kind);
        EXPECT_TRUE(size.equal(Dim(16, 14))) << kind;
    }
    // The part is asked afresh each time.
    int const asked = h.theme->asked[2];
    Dim size;
    window.arrow->size(&size, 1);
    EXPECT_EQ(h.theme->asked[2], asked + 1);

    Ref<ButtonInt> elsewhere = ThemableButton::create(3);
    window.arrow->setSource(elsewhere);
    h.script("down 71");
    Ref<ButtonEv> pressed = ButtonEv::cast(h.lastEvent);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->button().get(), static_cast<ButtonInt*>(window.arrow.get()));

    EXPECT_TRUE(window.arrow->comp()->name()->equals("ThemableButton"));
    EXPECT_EQ(window.arrow->comp()->name().get(), ThemableButton::create(4)->comp()->name().get());

    themeSet(Ref<GuiwidgetsTheme>());
    window.arrow->size(&size, 1);
    EXPECT_TRUE(size.equal(Dim(0, 0)));
    CompImpl::of(window.arrow)->repaintAll();
    EXPECT_TRUE(h.paints().empty());
}

TEST(ThemableCompTest, ShowsTheStateLastHandedToIt)
{
    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    h.theme->at(0)->natural = Dim(13, 13);
    Ref<ThemeState> owner(new ThemeState());
    owner->enabled = true;
    owner->selected = true;
    owner->size = Dim(5, 5);
    owner->pos = Point(7, 7);
    Ref<ThemableComp> mark = ThemableComp::create(0, owner);
    ASSERT_TRUE(mark);
    h.place(mark, 3, 4, 13, 13);
    // Size, position and offset come from the component at paint time.
    EXPECT_EQ(h.paints(), (Lines { "0 ----es 13x13 @0,0 +0,0" }));

    owner->hover = true;
    CompImpl::of(mark)->repaintAll();
    EXPECT_EQ(h.paints(), (Lines { "0 ----es 13x13 @0,0 +0,0" })); // not handed over yet
    mark->setState(owner);
    EXPECT_TRUE(h.paints().empty()); // setState does not repaint
    CompImpl::of(mark)->repaintAll();
    EXPECT_EQ(h.paints(), (Lines { "0 h---es 13x13 @0,0 +0,0" }));

    Dim size;
    mark->size(&size, 2);
    EXPECT_TRUE(size.equal(Dim(13, 13)));
    EXPECT_TRUE(mark->comp()->name()->equals("ThemableComp"));
}

} // namespace
