#include "gui/widgets/RadioButton.h"
#include "gui/widgets/RadioGroup.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Three radio buttons of 40x15 in a column at (10,10), (10,30), (10,50),
// each a mark (part 1, 13x13) and a content of 20x13.
struct RadioWindow {
    RadioWindow()
    {
        h.theme->at(1)->natural = Dim(13, 13);
        for (int i = 0; i < 3; ++i) {
            Ref<Comp> content = Comp::create();
            content->setFixedSize(20, 13);
            buttons.push_back(RadioButton::create(content));
            h.place(buttons[i], 10, 10 + 20 * i, 40, 15);
            h.log->listen(buttons[i]->onChange(), "r" + std::to_string(i + 1));
        }
        h.paints();
    }

    WidgetWindow h { Dim(80, 80), WidgetWindow::withTheme };
    std::vector<Ref<RadioButton>> buttons;
};

std::string states(std::vector<Ref<RadioButton>> const& buttons)
{
    std::string out;
    for (Ref<RadioButton> const& button : buttons)
        out += button->selected() ? '1' : '0';
    return out;
}

TEST(RadioButtonTest, BehaviourTableOfOneButton)
{
    struct Case {
        char const* what;
        bool disabled;
        char const* steps;
        Lines events;
        bool selectedAfter;
    } const cases[] = {
        { "press switches on", false, "move 15 15; press 15 15", { "r1 changed" }, true },
        { "press on the content, any button", false, "move 40 15; press 40 15 2", { "r1 changed" }, true },
        { "a second press does not switch off",
          false,
          "move 15 15; press 15 15; release 15 15; press 15 15",
          { "r1 changed" },
          true },
        { "space switches on", false, "space; space", { "r1 changed" }, true },
        { "releases, moves and drags", false, "move 15 15; release 15 15; drag 40 15", {}, false },
        { "disabled", true, "move 15 15; press 15 15", {}, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        RadioWindow window;
        if (c.disabled)
            window.buttons[0]->comp()->setEnabled(false);
        window.h.frame->focus(window.buttons[0]);
        window.h.script(c.steps);
        EXPECT_EQ(window.h.takeEvents(), c.events);
        EXPECT_EQ(window.buttons[0]->selected(), c.selectedAfter);
        // Keys reach no disabled component through the frame; the button checks as well.
        if (c.disabled) {
            window.h.keyTo(window.buttons[0], 71);
            EXPECT_FALSE(window.buttons[0]->selected());
        }
    }
}

TEST(RadioButtonTest, TheMarkShowsStateHoverAndFocus)
{
    RadioWindow window;
    WidgetWindow& h = window.h;
    window.buttons[0]->comp()->setEnabled(false);
    h.paints();
    h.script("move 15 15");
    EXPECT_EQ(h.paints(), (Lines { "1 h----- 13x13 @0,0 +0,0" })); // hover also while disabled
    // Switching the first button off moved the focus to the second.
    window.buttons[1]->selected(true);
    EXPECT_EQ(h.paints(), (Lines { "1 --f-es 13x13 @0,0 +0,0" }));
    Ref<RadioButtonEv> event = RadioButtonEv::cast(h.lastEvent);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->button().get(), static_cast<RadioButtonInt*>(window.buttons[1].get()));
    window.buttons[1]->selected(false); // only a program switches a button off
    EXPECT_EQ(h.paints(), (Lines { "1 --f-e- 13x13 @0,0 +0,0" }));
    h.frame->focus(window.buttons[2]);
    EXPECT_EQ(h.paints(), (Lines { "1 ----e- 13x13 @0,0 +0,0", "1 --f-e- 13x13 @0,0 +0,0" }));
}

TEST(RadioGroupTest, KeepsAtMostOneButtonOn)
{
    RadioWindow window;
    WidgetWindow& h = window.h;
    std::vector<Ref<RadioButton>>& b = window.buttons;
    Ref<RadioGroup> group(new RadioGroup());
    h.log->listen(group->onChange(), "group");
    EXPECT_EQ(group->selectedAt(), RadioGroup::none);

    // The first button inserted is switched on, every later one off.
    b[2]->selected(true);
    h.takeEvents();
    for (Ref<RadioButton> const& button : b)
        group->ins(button);
    group->ins(b[0]); // already a member
    EXPECT_EQ(states(b), "100");
    EXPECT_EQ(h.takeEvents(), (Lines { "r1 changed", "r3 changed" }));
    EXPECT_EQ(group->selectedAt(), 0u);

    // A click switches the previous one off; the group fires nothing.
    h.script("move 15 35; press 15 35");
    EXPECT_EQ(states(b), "010");
    EXPECT_EQ(h.takeEvents(), (Lines { "r2 changed", "r1 changed" }));
    EXPECT_EQ(group->selectedAt(), 1u);

    // Selecting by position reports it on the group's channel, once.
    group->selectedAt(2);
    EXPECT_EQ(states(b), "001");
    EXPECT_EQ(h.takeEvents(), (Lines { "r3 changed", "r2 changed", "group group" }));
    Ref<Event> last = h.lastEvent;
    ASSERT_TRUE(last && last->type() == RadioGroupEv::evType());
    RadioGroupEv* chosen = static_cast<RadioGroupEv*>(last.get());
    EXPECT_EQ(chosen->group().get(), group.get());
    EXPECT_EQ(chosen->button().get(), static_cast<RadioButtonInt*>(b[2].get()));
    group->selectedAt(2);
    group->selectedAt(3);
    EXPECT_TRUE(h.takeEvents().empty());

    // Deleting the selected button selects the first remaining one.
    group->del(b[2]);
    EXPECT_EQ(states(b), "101");
    EXPECT_EQ(group->selectedAt(), 0u);
    EXPECT_EQ(h.takeEvents(), (Lines { "r1 changed" }));
    // A deleted button no longer answers to the group.
    b[2]->selected(false);
    b[2]->selected(true);
    EXPECT_EQ(states(b), "101");
    h.takeEvents();

    group->del(b[1]);
    EXPECT_EQ(group->selectedAt(), 0u);
    group->del(b[0]);
    EXPECT_EQ(group->selectedAt(), RadioGroup::none);
    group->del(b[0]);
    group->selectedAt(0);
    EXPECT_TRUE(h.takeEvents().empty());
}

} // namespace
