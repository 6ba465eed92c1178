#include "gui/widgets/Button.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// A button at (10,10) 40x20 with an action event, and another focusable
// component beside it; the button, inserted first, has the focus.
struct ButtonWindow {
    explicit ButtonWindow(bool disabled = false)
    {
        button = Button::create();
        h.place(button, 10, 10, 40, 20);
        other = Comp::create();
        other->setFocusable(true);
        h.place(other, 60, 10, 20, 20);
        button->action(Ref<ActionEv>(new ActionEv(String::create("go"))));
        h.log->listen(button->onPress(), "ok");
        h.log->listen(button->onRelease(), "ok");
        h.log->listen(button->onClick(), "ok");
        h.log->listen(button->onAction(), "ok");
        if (disabled)
            button->comp()->setEnabled(false);
        h.paints();
    }

    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    Ref<Button> button;
    Ref<Comp> other;
};

TEST(ButtonTest, BehaviourTable)
{
    Lines const click = { "ok pressed", "ok released", "ok clicked", "ok action" };
    struct Case {
        char const* what;
        bool disabled;
        char const* steps;
        Lines events;
        bool pressedAfter;
    } const cases[] = {
        { "click", false, "move 20 15; press 20 15; release 20 15", click, false },
        { "released outside",
          false,
          "move 20 15; press 20 15; release 100 50",
          { "ok pressed", "ok released" },
          false },
        { "held down", false, "move 20 15; press 20 15", { "ok pressed" }, true },
        { "dragged out and back in",
          false,
          "move 20 15; press 20 15; drag 100 50; drag 20 15; release 20 15",
          { "ok pressed", "ok released", "ok pressed", "ok released", "ok clicked", "ok action" },
          false },
        { "dragged onto the right edge",
          false,
          "move 20 15; press 20 15; drag 50 15",
          { "ok pressed", "ok released" },
          false },
        { "other mouse button", false, "move 20 15; press 20 15 1; release 20 15 1", {}, false },
        { "second press while held",
          false,
          "move 20 15; press 20 15; press 21 15; release 21 15",
          { "ok pressed", "ok released", "ok clicked", "ok action" },
          false },
        { "space", false, "space", click, false },
        { "space held and repeating", false, "down 71; down 71; down 71; up 71", click, false },
        { "space released without a press", false, "up 71", {}, false },
        { "other keys", false, "down 41; up 41; down 1; up 1", {}, false },
        { "left while held", false, "move 20 15; press 20 15; move 100 50", { "ok pressed" }, false },
        { "released after leaving",
          false,
          "move 20 15; press 20 15; move 100 50; move 20 15; release 20 15",
          { "ok pressed" },
          false },
        { "disabled", true, "move 20 15; press 20 15; release 20 15; space; drag 100 50", {}, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonWindow window(c.disabled);
        window.h.script(c.steps);
        EXPECT_EQ(window.h.takeEvents(), c.events);
        EXPECT_EQ(window.button->pressed(), c.pressedAfter);
        // Keys reach no disabled component through the frame; the button checks as well.
        if (c.disabled) {
            window.h.keyTo(window.button, 71);
            EXPECT_FALSE(window.button->pressed());
        }
    }
}

// What the theme is asked to draw follows the pointer, the press and the focus.
TEST(ButtonTest, TheThemeDrawsTheLookOfEachState)
{
    ButtonWindow window;
    WidgetWindow& h = window.h;
    h.script("move 20 15");
    EXPECT_EQ(h.paints(), (Lines { "6 h-f-e- 40x20 @0,0 +0,0" }));
    h.script("press 20 15");
    EXPECT_EQ(h.paints(), (Lines { "6 hpf-e- 40x20 @0,0 +0,0" }));
    h.script("drag 100 50");
    EXPECT_EQ(h.paints(), (Lines { "6 --f-e- 40x20 @0,0 +0,0" }));
    // Losing the focus clears the press and the hover without an event.
    h.script("drag 20 15");
    h.takeEvents();
    h.frame->focus(window.other);
    EXPECT_FALSE(window.button->pressed());
    EXPECT_EQ(h.paints(), (Lines { "6 ----e- 40x20 @0,0 +0,0" }));
    EXPECT_TRUE(h.takeEvents().empty());

    window.button->comp()->setEnabled(false);
    h.script("move 100 50; move 21 15");
    EXPECT_EQ(h.paints(), (Lines { "6 h----- 40x20 @0,0 +0,0" }));
    window.button->comp()->setActive(true);
    EXPECT_EQ(h.paints(), (Lines { "6 h--a-- 40x20 @0,0 +0,0" }));
}

TEST(ButtonTest, ThemeFormsAndTheWidgetThemePart)
{
    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    TestThemePart* part6 = h.theme->at(6);
    part6->borders[0] = 1; // left, right, top, bottom
    part6->borders[1] = 2;
    part6->borders[2] = 3;
    part6->borders[3] = 4;
    Ref<TestThemePart> own(new TestThemePart(99, &h.theme->paints));

    struct Case {
        char const* what;
        Ref<Button> button;
        char const* painted; // the part painted, or nothing
        int32_t insets[4]; // left, top, right, bottom
    } const cases[] = {
        { "widget theme", Button::create(), "6", { 1, 3, 2, 4 } },
        { "empty theme", Button::create(Ref<CompTheme>()), "6", { 1, 3, 2, 4 } },
        { "own theme", Button::create(own), "99", { 0, 0, 0, 0 } },
        { "own theme, not plain", Button::create(own, false), "99", { 0, 0, 0, 0 } },
        { "plain", Button::create(own, true), "", { 0, 0, 0, 0 } },
        { "empty theme, not plain", Button::create(Ref<CompTheme>(), false), "", { 0, 0, 0, 0 } },
    };
    // The forms that fall back on the widget theme ask it once, at creation.
    EXPECT_EQ(h.theme->asked[6], 2);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.button);
        h.place(c.button, 0, 0, 10, 10);
        Lines painted = h.paints();
        h.frame->content()->comp()->del(c.button);
        if (*c.painted) {
            ASSERT_EQ(painted.size(), 1u);
            EXPECT_EQ(painted[0].substr(0, painted[0].find(' ')), c.painted);
        } else {
            EXPECT_TRUE(painted.empty());
        }
        int32_t insets[4];
        CompImpl::of(c.button)->insets(&insets[0], &insets[1], &insets[2], &insets[3]);
        EXPECT_EQ(std::vector<int32_t>(insets, insets + 4), std::vector<int32_t>(c.insets, c.insets + 4));
    }
    EXPECT_EQ(h.theme->asked[6], 2);
}

TEST(ButtonTest, WithoutAnyThemeTheButtonStillWorks)
{
    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    themeSet(Ref<GuiwidgetsTheme>());
    Ref<Button> button = Button::create();
    ASSERT_TRUE(button);
    h.place(button, 0, 0, 30, 20);
    h.log->listen(button->onClick(), "bare");
    h.script("move 5 5; press 5 5; release 5 5");
    EXPECT_EQ(h.takeEvents(), (Lines { "bare clicked" }));
    EXPECT_TRUE(h.paints().empty());
}

class OtherButton : public Object, public ButtonInt {
public:
    Ref<Comp> comp() override { return Ref<Comp>(); }
    Ref<ActionEv> action() override { return Ref<ActionEv>(); }
    void action(Ref<ActionEv> const&) override {}
    bool pressed() override { return false; }
    void setSource(Ref<ButtonInt> const&) override {}
    Ref<EventNode> onPress() override { return Ref<EventNode>(); }
    Ref<EventNode> onRelease() override { return Ref<EventNode>(); }
    Ref<EventNode> onClick() override { return Ref<EventNode>(); }
    Ref<EventNode> onAction() override { return Ref<EventNode>(); }
};

TEST(ButtonTest, EventsCarryTheSourceWhileItLives)
{
    ButtonWindow window;
    WidgetWindow& h = window.h;
    auto source = [&] {
        Ref<ButtonEv> event = ButtonEv::cast(h.lastEvent);
        return event ? event->button().get() : reinterpret_cast<ButtonInt*>(-1);
    };
    h.script("down 71");
    EXPECT_EQ(source(), static_cast<ButtonInt*>(window.button.get()));

    Ref<ButtonInt> other(new OtherButton());
    window.button->setSource(other);
    h.script("up 71; down 71");
    EXPECT_EQ(source(), other.get());
    other.release();
    h.script("up 71");
    EXPECT_EQ(h.takeEvents().back(), "ok action");
    h.script("down 71");
    EXPECT_EQ(source(), nullptr);
}

} // namespace
