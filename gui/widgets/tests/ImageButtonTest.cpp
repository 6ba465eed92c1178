#include "gui/widgets/ImageButton.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Button events as "pressed", "released", "clicked" (with "?" when the event
// names no button) and action events as "action".
std::string buttonEventText(Ref<Event> const& event)
{
    if (Ref<ButtonEv> button = ButtonEv::cast(event)) {
        char const* names[] = { "pressed", "released", "clicked" };
        return std::string(names[button->id()]) + (button->button() ? "" : "?");
    }
    return ActionEv::cast(event) ? "action" : "";
}

// Images of 20 x 10 named #1, #2, ... in list order.
Ref<TVector<Ref<Image>>> images(uint32_t count)
{
    Ref<TVector<Ref<Image>>> list = TVector<Ref<Image>>::create();
    for (uint32_t i = 1; i <= count; ++i)
        list->ins(list->count(), Ref<Image>(new FakeImage(i, Dim(20, 10))));
    return list;
}

class ImageButtonTest : public ::testing::Test {
protected:
    // A button at (10, 10) in the stage, heard on its four channels.
    Ref<ImageButton> make(Ref<TVector<Ref<Image>>> list, uint32_t mask)
    {
        Ref<ImageButton> button = ImageButton::create(list, mask);
        for (Ref<EventNode> channel : { button->onPress(), button->onRelease(), button->onClick(), button->onAction() })
            channel->ins(heard);
        stage.place(button, 10, 10, 20, 10);
        stage.paint();
        takeHeard();
        return button;
    }

    struct Step {
        char const* what;
        std::function<void()> act;
        Lines events;
        // The image drawn again after the step; none when the look stayed.
        Lines drawn;
        bool pressed;
    };

    void run(Ref<ImageButton> const& button, std::vector<Step> const& steps)
    {
        for (Step const& step : steps) {
            step.act();
            EXPECT_EQ(takeHeard(), step.events) << step.what;
            EXPECT_EQ(stage.paint(), step.drawn) << step.what;
            EXPECT_EQ(button->pressed(), step.pressed) << step.what;
        }
    }

    Lines takeHeard()
    {
        Lines out;
        out.swap(heardLines);
        return out;
    }

    WidgetWindow stage;
    Lines heardLines;
    Ref<EventLog> heard { new EventLog(&heardLines, buttonEventText) };
};

// Mask 0x05 (pressed, hover): #1 plain, #2 pressed, #3 hover, #4 pressed with
// hover. The button took the focus when it was placed.
TEST_F(ImageButtonTest, PointerScript)
{
    Ref<ImageButton> button = make(images(4), ImageButton::pressedBit | ImageButton::hoverBit);
    button->action(Ref<ActionEv>(new ActionEv()));
    ASSERT_TRUE(button->comp()->hasFocus());
    run(button,
        {
            { "enter", [&] { stage.mouse(MouseEv::move, 15, 15); }, {}, { "image #3 at 0,0" }, false },
            { "secondary press", [&] { stage.mouse(MouseEv::press, 15, 15, 1); }, {}, {}, false },
            { "press", [&] { stage.mouse(MouseEv::press, 15, 15); }, { "pressed" }, { "image #4 at 0,0" }, true },
            { "drag out", [&] { stage.mouse(MouseEv::drag, 60, 15); }, { "released" }, { "image #1 at 0,0" }, false },
            { "drag further out", [&] { stage.mouse(MouseEv::drag, 60, 40); }, {}, {}, false },
            // The far edges count as inside.
            { "drag back to the edge",
              [&] { stage.mouse(MouseEv::drag, 30, 20); },
              { "pressed" },
              { "image #4 at 0,0" },
              true },
            { "release",
              [&] { stage.mouse(MouseEv::release, 30, 20); },
              { "released", "clicked", "action" },
              { "image #3 at 0,0" },
              false },
            { "release again", [&] { stage.mouse(MouseEv::release, 30, 20); }, {}, {}, false },
            { "press and drag out",
              [&] {
                  stage.mouse(MouseEv::press, 15, 15);
                  stage.mouse(MouseEv::drag, 0, 0);
              },
              { "pressed", "released" },
              { "image #1 at 0,0" },
              false },
            // Dragging out already released the button: a release outside raises nothing.
            { "release outside", [&] { stage.mouse(MouseEv::release, 0, 0); }, {}, {}, false },
            { "leave", [&] { stage.mouse(MouseEv::move, 100, 80); }, {}, {}, false },
        });
}

// Mask 0x03 (pressed, focused): #1 plain, #2 pressed, #3 focused, #4 both.
TEST_F(ImageButtonTest, KeyAndFocusScript)
{
    Ref<Comp> other = Comp::create();
    other->setFocusable(true);
    stage.place(other, 100, 10, 5, 5);
    Ref<ImageButton> button = make(images(4), ImageButton::pressedBit | ImageButton::focusedBit);
    button->comp()->requestFocus();
    EXPECT_EQ(stage.paint(), (Lines { "image #3 at 0,0" }));
    run(button,
        {
            { "space", [&] { stage.keyEvent(KeyEv::press, 71); }, { "pressed" }, { "image #4 at 0,0" }, true },
            // No test of the pressed bit on a key press.
            { "space repeated", [&] { stage.keyEvent(KeyEv::press, 71); }, { "pressed" }, {}, true },
            { "other key", [&] { stage.keyEvent(KeyEv::press, 41); }, {}, {}, true },
            { "space up",
              [&] { stage.keyEvent(KeyEv::release, 71); },
              { "released", "clicked" },
              { "image #3 at 0,0" },
              false },
            { "space again", [&] { stage.keyEvent(KeyEv::press, 71); }, { "pressed" }, { "image #4 at 0,0" }, true },
            // Losing the focus keeps pressed; gaining it clears the pressed look.
            { "focus away", [&] { other->requestFocus(); }, {}, { "image #2 at 0,0" }, true },
            { "focus back", [&] { button->comp()->requestFocus(); }, {}, { "image #3 at 0,0" }, false },
            { "window inactive", [&] { stage.root->setActive(false); }, {}, { "image #1 at 0,0" }, false },
            { "window active", [&] { stage.root->setActive(true); }, {}, { "image #3 at 0,0" }, false },
        });
}

// Mask 0x18 (active, enabled): #1 disabled and inactive ... #4 enabled and active.
TEST_F(ImageButtonTest, EnableAndActiveScript)
{
    Ref<ImageButton> button = make(images(4), ImageButton::activeBit | ImageButton::enabledBit);
    run(button,
        {
            { "active", [&] { stage.root->setActive(true); }, {}, { "image #2 at 0,0" }, false },
            { "disabled", [&] { button->comp()->setEnabled(false); }, {}, {}, false },
            { "enabled", [&] { button->comp()->setEnabled(true); }, {}, { "image #4 at 0,0" }, false },
            // The handlers do not test the enabled state.
            { "disabled press",
              [&] {
                  button->comp()->setEnabled(false);
                  stage.mouse(MouseEv::press, 15, 15);
              },
              { "pressed" },
              { "image #2 at 0,0" },
              true },
        });
}

TEST_F(ImageButtonTest, ImagesAndSizes)
{
    // Mask 0: the one image whatever the state; the size is the first image's.
    Ref<ImageButton> single = make(images(1), 0);
    EXPECT_EQ(sizesOf(single), "20x10 20x10 20x10");
    stage.keyEvent(KeyEv::press, 71);
    EXPECT_EQ(stage.paint(), Lines {});
    CompImpl::of(single)->repaintAll();
    EXPECT_EQ(stage.paint(), (Lines { "image #1 at 0,0" }));

    // Mask 0x01 with two images: the second shows while pressed.
    WidgetWindow own;
    Ref<ImageButton> pair = ImageButton::create(images(2), ImageButton::pressedBit);
    own.place(pair, 0, 0, 20, 10);
    EXPECT_EQ(own.paint(), (Lines { "image #1 at 0,0" }));
    own.keyEvent(KeyEv::press, 71);
    EXPECT_EQ(own.paint(), (Lines { "image #2 at 0,0" }));
}

// A list shorter than the subsets of the mask leaves slots empty: such a state
// draws nothing; without any image the button measures 0 x 0.
TEST_F(ImageButtonTest, MissingImagesDrawNothing)
{
    Ref<ImageButton> shortList = make(images(1), ImageButton::pressedBit);
    stage.keyEvent(KeyEv::press, 71);
    EXPECT_EQ(takeHeard(), (Lines { "pressed" }));
    CompImpl::of(shortList)->repaintAll();
    EXPECT_EQ(stage.paint(), Lines {});
    EXPECT_EQ(sizesOf(shortList), "20x10 20x10 20x10");
    stage.keyEvent(KeyEv::release, 71);
    EXPECT_EQ(stage.paint(), (Lines { "image #1 at 0,0" }));

    WidgetWindow own;
    for (Ref<TVector<Ref<Image>>> list : { Ref<TVector<Ref<Image>>>(), images(0) }) {
        Ref<ImageButton> bare = ImageButton::create(list, 0x1F);
        ASSERT_TRUE(bare);
        EXPECT_EQ(sizesOf(bare), "0x0 0x0 0x0");
        own.place(bare, 0, 0, 5, 5);
        EXPECT_EQ(own.paint(), Lines {});
        own.keyEvent(KeyEv::press, 71);
        EXPECT_TRUE(bare->pressed());
        EXPECT_EQ(own.paint(), Lines {});
        own.root->del(bare);
    }
}

// Events name the button, or the source set instead while it lives.
TEST_F(ImageButtonTest, EventsCarryTheSource)
{
    Ref<ImageButton> button = make(images(1), 0);
    Ref<ButtonEv> seen;
    class Keep : public Object, public EventHdlr {
    public:
        explicit Keep(Ref<ButtonEv>* into)
            : m_into(into)
        {
        }
        void event(Ref<EventNode> const&, Ref<Event> const& event) override { *m_into = ButtonEv::cast(event); }

    private:
        Ref<ButtonEv>* m_into;
    };
    Ref<Keep> keep(new Keep(&seen));
    button->onPress()->ins(keep);
    stage.keyEvent(KeyEv::press, 71);
    EXPECT_EQ(seen->button().get(), static_cast<ButtonInt*>(button.get()));
    {
        Ref<ImageButton> other = ImageButton::create(images(1), 0);
        button->setSource(other);
        stage.keyEvent(KeyEv::press, 71);
        EXPECT_EQ(seen->button().get(), static_cast<ButtonInt*>(other.get()));
        seen = Ref<ButtonEv>();
    }
    stage.keyEvent(KeyEv::press, 71);
    EXPECT_FALSE(seen->button());
    EXPECT_EQ(takeHeard(), (Lines { "pressed", "pressed", "pressed?" }));
}

}
