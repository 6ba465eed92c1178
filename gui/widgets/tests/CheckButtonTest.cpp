#include "gui/widgets/CheckButton.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// A check button at (10,10) 60x16: its box (part 0, 13x13) and a content of
// 30x13 laid out to its right; another focusable component below it.
struct CheckWindow {
    explicit CheckWindow(bool selected = false, bool disabled = false)
    {
        h.theme->at(0)->natural = Dim(13, 13);
        content = Comp::create();
        content->setFixedSize(30, 13);
        check = CheckButton::create(content, selected);
        h.place(check, 10, 10, 60, 16);
        other = Comp::create();
        other->setFocusable(true);
        h.place(other, 10, 40, 20, 10);
        h.log->listen(check->onChange(), "check");
        if (disabled)
            check->comp()->setEnabled(false);
        h.paints();
    }

    WidgetWindow h { Dim(120, 60), WidgetWindow::withTheme };
    Ref<Comp> content;
    Ref<CheckButton> check;
    Ref<Comp> other;
};

TEST(CheckButtonTest, BehaviourTable)
{
    struct Case {
        char const* what;
        bool selected;
        bool disabled;
        char const* steps;
        Lines events;
        bool selectedAfter;
    } const cases[] = {
        { "press on the box toggles at once", false, false, "move 15 15; press 15 15", { "check on" }, true },
        { "press on the content", false, false, "move 40 15; press 40 15; release 40 15", { "check on" }, true },
        { "released outside changes nothing",
          false,
          false,
          "move 15 15; press 15 15; release 100 50",
          { "check on" },
          true },
        { "twice",
          false,
          false,
          "move 15 15; press 15 15; release 15 15; press 15 15; release 15 15",
          { "check on", "check off" },
          false },
        { "any mouse button", true, false, "move 15 15; press 15 15 2", { "check off" }, false },
        { "space", false, false, "space", { "check on" }, true },
        { "space on a selected button", true, false, "space", { "check off" }, false },
        { "other keys", false, false, "down 41; up 41", {}, false },
        { "moves and drags", false, false, "move 15 15; drag 40 15; move 100 50", {}, false },
        { "disabled", false, true, "move 15 15; press 15 15; space", {}, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CheckWindow window(c.selected, c.disabled);
        window.h.script(c.steps);
        EXPECT_EQ(window.h.takeEvents(), c.events);
        EXPECT_EQ(window.check->selected(), c.selectedAfter);
        // Keys reach no disabled component through the frame; the button checks as well.
        if (c.disabled) {
            window.h.keyTo(window.check, 71);
            EXPECT_TRUE(window.h.takeEvents().empty());
        }
    }
}

TEST(CheckButtonTest, SettingTheStateRaisesOnlyChangesAndNamesTheButton)
{
    CheckWindow window(true);
    WidgetWindow& h = window.h;
    EXPECT_TRUE(window.check->selected());
    window.check->selected(true);
    EXPECT_TRUE(h.takeEvents().empty());
    window.check->selected(false);
    EXPECT_EQ(h.takeEvents(), (Lines { "check off" }));
    Ref<CheckButtonEv> event = CheckButtonEv::cast(h.lastEvent);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->button().get(), static_cast<CheckButtonInt*>(window.check.get()));
}

// The box alone is drawn, from the button's state; the button itself has no look.
TEST(CheckButtonTest, TheBoxShowsHoverFocusAndState)
{
    CheckWindow window(true);
    WidgetWindow& h = window.h;
    window.check->comp()->repaint();
    CompImpl::of(window.check)->repaintAll();
    EXPECT_EQ(h.paints(), (Lines { "0 --f-es 13x13 @0,0 +0,0" }));
    h.script("move 40 15");
    EXPECT_EQ(h.paints(), (Lines { "0 h-f-es 13x13 @0,0 +0,0" }));
    h.script("space");
    EXPECT_EQ(h.paints(), (Lines { "0 h-f-e- 13x13 @0,0 +0,0" }));
    h.frame->focus(window.other);
    EXPECT_EQ(h.paints(), (Lines { "0 h---e- 13x13 @0,0 +0,0" }));
    window.check->comp()->setEnabled(false);
    EXPECT_EQ(h.paints(), (Lines { "0 h----- 13x13 @0,0 +0,0" }));
    h.script("move 100 50");
    EXPECT_EQ(h.paints(), (Lines { "0 ------ 13x13 @0,0 +0,0" }));
    window.check->comp()->setActive(true);
    EXPECT_EQ(h.paints(), (Lines { "0 ---a-- 13x13 @0,0 +0,0" }));
}

} // namespace
