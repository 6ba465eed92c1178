/*
 * Drives the text buttons through pointer, focus and enabled changes and compares the text colour
 * that is drawn. A colour test places the widget beside a focusable neighbour, names steps for
 * apply() and reads the frame with textColour() after each. State carries over from step to step,
 * so an expected colour can depend on the steps before it and the tables cannot be reordered
 * freely. A separate test covers the text, the action and the source named by button events.
 */
#include "gui/compound/TextButton.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextRadioButton.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/ButtonEv.h"

namespace {

// Records which button each ButtonEv names, in order of arrival, and skips other events. The raw
// pointers serve to compare addresses and do not keep a button alive.
class Heard : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<ButtonEv> button = ButtonEv::cast(event))
            sources.push_back(button->button().get());
    }
    std::vector<ButtonInt*> sources;
};

class ButtonsTest : public CompoundHarness {
protected:
    // The colour of the text the main frame shows, "" when it shows none.
    std::string textColour()
    {
        // A drawn text line begins with the word text and a quote and ends with its colour, so the
        // last seven characters are the # and six hex digits, as in #cee7ff. The first such line
        // wins, so the frame should show one text at a time.
        for (std::string const& line : drawn(frame))
            if (line.rfind("text '", 0) == 0)
                return line.substr(line.size() - 7);
        return "";
    }

    // Two widgets side by side: the one tested at (10, 10) 60 x 20, a focusable
    // neighbour at (100, 10) to take the focus away.
    void placeWithNeighbour(Ref<ContainerInt> const& widget)
    {
        place(widget, 10, 10, 60, 20);
        neighbour = Comp::create();
        neighbour->setFocusable(true);
        place(neighbour, 100, 10, 60, 20);
    }

    // Steps of pointer, focus and enable changes: "enter", "leave", "focus", "blur", "disable", "enable".
    void apply(std::string const& step, Ref<ContainerInt> const& widget)
    {
        // The point (20, 15) lies in the tested widget, which spans x 10 to 70 and y 10 to 30,
        // while (80, 100) lies in neither widget. Blur works by focusing the neighbour, so
        // placeWithNeighbour() has to come first. A name not listed here changes nothing.
        if (step == "enter")
            move(20, 15);
        else if (step == "leave")
            move(80, 100);
        else if (step == "focus")
            frame->focus(widget->comp());
        else if (step == "blur")
            frame->focus(neighbour);
        else if (step == "disable")
            widget->comp()->setEnabled(false);
        else if (step == "enable")
            widget->comp()->setEnabled(true);
    }

    // Made anew by each placeWithNeighbour() call, so a test that places several widgets in turn
    // removes the old one first.
    Ref<Comp> neighbour;
};

// A step name for apply() and the colour the text must have after it.
struct Step {
    char const* what;
    char const* colour;
};

TEST_F(ButtonsTest, TextButtonColourFollowsPointerFocusAndEnabled)
{
    Ref<TextButton> button = TextButton::create(String::create("Ok"));
    ASSERT_TRUE(button);
    // The default font has to be checked before setFont replaces it.
    EXPECT_EQ(button->font().get(), textButtonFont().get());
    button->setFont(bold);
    placeWithNeighbour(button);
    frame->focus(neighbour);
    EXPECT_EQ(textColour(), "#cee7ff");
    // Focus alone and focus with the pointer over get values of their own, so the table can tell
    // these states from plain hover.
    button->setFocusColor(0x112233);
    button->setHoverFocusColor(0x445566);
    // Entering while disabled shows nothing at the time, yet the later enable gives the hover
    // colour #ffffff: the pointer is still over the button and blur has moved the focus to the
    // neighbour.
    Step const steps[] = {
        { "enter", "#ffffff" }, { "focus", "#445566" }, { "leave", "#112233" },  { "disable", "#407fc0" },
        { "enter", "#407fc0" }, { "blur", "#407fc0" },  { "enable", "#ffffff" }, { "leave", "#cee7ff" },
    };
    for (Step const& step : steps) {
        apply(step.what, button);
        EXPECT_EQ(textColour(), step.colour) << step.what;
    }
    // The colour of the state shown changes at once; another state's only when it is reached.
    button->setColor(0x010203);
    EXPECT_EQ(textColour(), "#010203");
    button->setHoverColor(0x040506);
    EXPECT_EQ(textColour(), "#010203");
    apply("enter", button);
    EXPECT_EQ(textColour(), "#040506");
    button->setDisabledColor(0x070809);
    // The pointer is still over the button from the last enter, so this also shows that the
    // disabled colour wins over the hover colour.
    apply("disable", button);
    EXPECT_EQ(textColour(), "#070809");
    EXPECT_EQ(button->disabledColor(), 0x070809u);
}

TEST_F(ButtonsTest, TextButtonOfNoTextAndItsEventsNameIt)
{
    // A button made without a text holds an empty string, not null.
    Ref<TextButton> blank = TextButton::create();
    ASSERT_TRUE(blank);
    ASSERT_TRUE(blank->text());
    EXPECT_EQ(blank->text()->length(), 0u);
    EXPECT_EQ(blank->color(), 0xCEE7FFu);

    Ref<TextButton> button = TextButton::create(String::create("Go"));
    Ref<ActionEv> action(new ActionEv());
    button->action(action);
    EXPECT_EQ(button->action().get(), action.get());
    Ref<Heard> heard(new Heard());
    button->onPress()->ins(heard);
    button->onClick()->ins(heard);
    place(button, 10, 10, 60, 20);
    click(20, 15);
    // One press and one click, in that order, and both must name the TextButton itself and not the
    // button inside it. The cast to ButtonInt makes the addresses comparable, since the recorded
    // pointers are of that base.
    ASSERT_EQ(heard->sources.size(), 2u);
    EXPECT_EQ(heard->sources[0], static_cast<ButtonInt*>(button.get()));
    EXPECT_EQ(heard->sources[1], static_cast<ButtonInt*>(button.get()));
    button->setText(String::create("Stop"));
    EXPECT_TRUE(button->text()->equals("Stop"));
}

TEST_F(ButtonsTest, TextCheckButtonColourFollowsItsState)
{
    Ref<TextCheckButton> check = TextCheckButton::create(String::create("Verify"), true);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->selected());
    check->setFont(bold);
    placeWithNeighbour(check);
    frame->focus(neighbour);
    EXPECT_EQ(textColour(), "#000000");
    // The last enable finds the pointer outside, because leave moved it away while the button was
    // disabled, and so gives black.
    Step const steps[] = {
        { "enter", "#ffffff" },  { "focus", "#ffffff" },   { "leave", "#000000" }, // black although focused
        { "blur", "#000000" },   { "disable", "#5080b0" }, { "enter", "#5080b0" },
        { "leave", "#5080b0" }, // disabled: the pointer changes nothing
        { "enable", "#000000" },
    };
    for (Step const& step : steps) {
        apply(step.what, check);
        EXPECT_EQ(textColour(), step.colour) << step.what;
    }
    // A click toggles it through the inner button.
    click(12, 15);
    EXPECT_FALSE(check->selected());
    // setColor freezes the colour from then on.
    check->setColor(0x123456);
    // Enter and disable gave #ffffff and #5080b0 in the table above; now the handler ignores them.
    for (char const* step : { "enter", "focus", "disable", "enable", "leave" }) {
        apply(step, check);
        EXPECT_EQ(textColour(), "#123456") << step;
    }
}

TEST_F(ButtonsTest, FixedColoursOfTextCheckAndRadioButtons)
{
    Ref<TextCheckButton> check = TextCheckButton::create(String::create("Fixed"), false, 0x334455);
    check->setFont(bold);
    placeWithNeighbour(check);
    // A colour given at creation holds from the start, without a call to setColor.
    for (char const* step : { "enter", "focus", "disable", "enable" }) {
        apply(step, check);
        EXPECT_EQ(textColour(), "#334455") << step;
    }
    // textColour() takes the first text it finds, so this widget has to go before the radio
    // buttons are placed at the same spot.
    impl(frame->content())->del(check);
    impl(frame->content())->del(neighbour);

    struct Case {
        char const* what;
        Ref<TextRadioButton> radio;
        char const* focused;
        char const* unfocused;
    };
    // The first two must not react to the focus, whether one colour is passed or the same one
    // twice; the third must switch to #a0a0a0 and back.
    Case const cases[] = {
        { "one colour", TextRadioButton::create(String::create("A"), 0x010101), "#010101", "#010101" },
        { "two equal colours", TextRadioButton::create(String::create("B"), 0x020202, 0x020202), "#020202", "#020202" },
        { "focus colour", TextRadioButton::create(String::create("C"), 0x030303, 0xA0A0A0), "#a0a0a0", "#030303" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.radio);
        c.radio->setFont(bold);
        placeWithNeighbour(c.radio);
        frame->focus(neighbour);
        EXPECT_EQ(textColour(), c.unfocused);
        // Entering first shows that the pointer plays no part: it is still over the button when
        // blur brings the unfocused colour back.
        apply("enter", c.radio);
        apply("focus", c.radio);
        EXPECT_EQ(textColour(), c.focused);
        apply("blur", c.radio);
        EXPECT_EQ(textColour(), c.unfocused);
        impl(frame->content())->del(c.radio);
        impl(frame->content())->del(neighbour);
    }
}

TEST_F(ButtonsTest, TextRadioButtonFollowsItsStateUntilSetColor)
{
    Ref<TextRadioButton> radio = TextRadioButton::create(String::create("Disk"));
    ASSERT_TRUE(radio);
    radio->setFont(bold);
    placeWithNeighbour(radio);
    frame->focus(neighbour);
    // Focus turns the text white even with the pointer outside. The enter during the disabled
    // state leaves the pointer inside the button, and enabling still gives #000000.
    Step const steps[] = {
        // Disabling takes the focus away and keeps the disabled colour.
        { "enter", "#ffffff" }, { "leave", "#000000" },  { "focus", "#ffffff" }, { "disable", "#5080b0" },
        { "enter", "#5080b0" }, { "enable", "#000000" }, { "blur", "#000000" },
    };
    for (Step const& step : steps) {
        apply(step.what, radio);
        EXPECT_EQ(textColour(), step.colour) << step.what;
    }
    click(12, 15);
    EXPECT_TRUE(radio->selected());
    // Made with the text alone: after setColor it keeps that colour, also when focused.
    radio->setColor(0x0000FF);
    // Focus and enter gave white before. The handler still runs, but setColor has made the focus
    // colour equal to the normal one, so the label is left alone.
    for (char const* step : { "focus", "enter", "blur", "leave" }) {
        apply(step, radio);
        EXPECT_EQ(textColour(), "#0000ff") << step;
    }
}

}
