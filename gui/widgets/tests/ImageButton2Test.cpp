/*
 * Drives an ImageButton2 by firing input events straight into the channels of its component, then
 * checks the image it paints and the button events it raises. make() has to come first in a test,
 * because it fills in the component that mouse(), space(), focus() and shown() work on. Calling
 * make() again redirects those helpers to the new button and replaces the listener, while the log
 * carries on. shown() paints onto a recording surface and identifies the image by its width.
 */
#include "gui/widgets/ImageButton2.h"
#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/base/tests/EventLog.h"
#include "gui/widgets/ButtonEv.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Told apart by their widths.
class SizedImage : public Image {
public:
    explicit SizedImage(uint32_t width)
        : m_width(width)
    {
    }
    Dim size() override { return Dim(m_width, 8); }
    Ref<Image> copy() override { return Ref<Image>(); }
    uint32_t serverHandle() override { return 0; }

private:
    uint32_t m_width;
};

// Writes down the width of each image drawn.
class ImageSurface : public DrawingSurface {
public:
    // An empty image is noted as 0, which no real image can produce because make() starts at a
    // width of 10.
    void drawImage(Ref<Image> image, Rect, Rect) override { widths.push_back(image ? image->size().width : 0); }
    std::vector<uint32_t> widths;
};

// Names the button events and the action; the events must report the expected source.
Ref<EventLog> heardFrom(std::vector<std::string>* log, Ref<ButtonInt> const& expected)
{
    // The lambda holds its own Ref to the expected button, so a living listener also keeps that
    // button alive. The source test at the end of the events table depends on this.
    return Ref<EventLog>(new EventLog(log, [expected](Ref<Event> const& event) -> std::string {
        if (Ref<ButtonEv> button = ButtonEv::cast(event)) {
            static char const* const names[] = { "press", "release", "click" };
            EXPECT_EQ(button->button(), expected);
            // The id is the index: 0 is a press, 1 a release, 2 a click.
            return names[button->id()];
        }
        return ActionEv::cast(event) ? "action" : "";
    }));
}

class ImageButton2Test : public ::testing::Test {
protected:
    // Images 10, 11, 12 ... pixels wide, as many as given.
    Ref<ImageButton2> make(uint32_t count, uint32_t mask)
    {
        Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
        for (uint32_t i = 0; i < count; ++i)
            images->ins(i, Ref<Image>(new SizedImage(10 + i)));
        Ref<ImageButton2> made = ImageButton2::create(images, mask);
        // Hands an empty result to the caller before anything is dereferenced, so that a test can
        // assert on it.
        if (!made)
            return made;
        comp = made->comp();
        // The member keeps the listener alive; being inserted in a channel does not. Overwriting
        // it therefore silences the channels it was inserted in.
        heard = heardFrom(&log, made);
        made->onPress()->ins(heard);
        made->onRelease()->ins(heard);
        made->onClick()->ins(heard);
        made->onAction()->ins(heard);
        CompImpl::of(made)->setSize(20, 10);
        return made;
    }
    // The width of the image the button draws, 0 for none.
    uint32_t shown()
    {
        CompImpl* item = CompImpl::of(comp);
        Ref<ImageSurface> surface(new ImageSurface());
        item->runPending(CompImpl::layout);
        item->setSurface(surface);
        // Rect corners are inclusive, so 0 to 19 and 0 to 9 cover exactly the 20 x 10 set in
        // make().
        item->setClip(Region::create(Rect(0, 0, 19, 9)));
        item->paint(false);
        return surface->widths.empty() ? 0 : surface->widths.front();
    }
    // Takes over the raw event by wrapping it in a Ref, so callers pass a new object and do not
    // delete it.
    void send(Ref<EventNode> const& channel, Event* event) { channel->fire(Ref<Event>(event)); }
    void mouse(uint32_t id, int32_t x, int32_t y, uint32_t button = 0)
    {
        Event* event = new MouseEv(id, Point(x, y), Point(), button, 1);
        switch (id) {
        case MouseEv::press:
            send(comp->onMousePress(), event);
            break;
        case MouseEv::release:
            send(comp->onMouseRelease(), event);
            break;
        case MouseEv::drag:
            send(comp->onMouseDrag(), event);
            break;
        case MouseEv::entered:
            send(comp->onMouseEnter(), event);
            break;
        default:
            send(comp->onMouseLeave(), event);
            break;
        }
    }
    void space(uint32_t id)
    {
        // The id picks the channel as well as the event's kind, so the two cannot disagree.
        send(id == KeyEv::press ? comp->onKeyPress() : comp->onKeyRelease(), new KeyEv(id, 71, 0, 0, 1));
    }
    void focus(uint32_t id) { send(comp->onFocus(), new FocusEv(id, comp)); }

    FakeKernel& kernel = FakeKernel::start();
    Ref<Comp> comp;
    Ref<EventLog> heard;
    std::vector<std::string> log;
};

TEST_F(ImageButton2Test, TheMaskChoosesTheImage)
{
    // Mask 1: rest and pressed; hover and focus are dropped by the mask.
    Ref<ImageButton2> button = make(2, 0x01);
    ASSERT_TRUE(button);
    EXPECT_TRUE(comp->isFocusable());
    EXPECT_EQ(shown(), 10u);
    mouse(MouseEv::entered, 1, 1);
    focus(0);
    EXPECT_EQ(shown(), 10u);
    mouse(MouseEv::press, 1, 1);
    EXPECT_TRUE(button->pressed());
    EXPECT_EQ(shown(), 11u);
    mouse(MouseEv::release, 1, 1);
    EXPECT_EQ(shown(), 10u);

    // Mask 5: rest, pressed, hover, pressed with hover.
    button = make(4, 0x05);
    EXPECT_EQ(shown(), 10u);
    space(KeyEv::press);
    EXPECT_EQ(shown(), 11u);
    // The state bits that the mask lets through are packed together to form the list index. With
    // mask 5, pressed counts 1 and hover counts 2, so both together give index 3, the image 13
    // wide.
    mouse(MouseEv::entered, 1, 1);
    EXPECT_EQ(shown(), 13u);
    space(KeyEv::release);
    EXPECT_EQ(shown(), 12u);
    mouse(MouseEv::left, 1, 1);
    EXPECT_EQ(shown(), 10u);

    // A list shorter than the mask's subsets leaves the later states without image.
    button = make(1, 0x01);
    // Pressed asks for index 1, but the list ends at index 0, so nothing is drawn.
    space(KeyEv::press);
    EXPECT_EQ(shown(), 0u);
}

TEST_F(ImageButton2Test, EventsOfPressesDragsAndKeys)
{
    struct Case {
        char const* what;
        std::function<void()> input;
        std::vector<std::string> expected;
        bool pressedAfter;
    };
    // The inputs reach the component through the fixture when they run, not when the table is
    // built, so they act on the button the loop has just made.
    Case const cases[] = {
        { "click",
          [&] {
              mouse(MouseEv::press, 5, 5);
              mouse(MouseEv::release, 5, 5);
          },
          { "press", "release", "click", "action" },
          false },
        { "out and back in, focused",
          [&] {
              // Without the focus, dragging back in would not press the button again.
              focus(0);
              mouse(MouseEv::press, 5, 5);
              // The button is 20 wide: x 20 still counts as inside, 21 is the first position
              // outside.
              mouse(MouseEv::drag, 21, 5);
              mouse(MouseEv::drag, 20, 10); // the right and bottom edges count as inside
              mouse(MouseEv::release, 5, 5);
          },
          { "press", "release", "press", "release", "click", "action" },
          false },
        { "released outside",
          [&] {
              mouse(MouseEv::press, 5, 5);
              mouse(MouseEv::drag, 5, -1);
              // The drag has already released the button, so this raises neither a second release
              // nor a click.
              mouse(MouseEv::release, 5, -1);
          },
          { "press", "release" },
          false },
        { "other mouse button",
          [&] {
              mouse(MouseEv::press, 5, 5, 1);
              mouse(MouseEv::release, 5, 5, 1);
          },
          {},
          false },
        { "Space released without a press", [&] { space(KeyEv::release); }, { "release", "click", "action" }, false },
        { "Space twice",
          [&] {
              // A key press does not look at the pressed state, so a repeated one raises "press"
              // again.
              space(KeyEv::press);
              space(KeyEv::press);
          },
          { "press", "press" },
          true },
        { "focus gained while pressed",
          [&] {
              space(KeyEv::press);
              // Gaining the focus clears the pressed state without an event, so the mouse release
              // that follows finds nothing to release.
              focus(0);
              mouse(MouseEv::release, 5, 5);
          },
          { "press" },
          false },
    };
    for (Case const& c : cases) {
        Ref<ImageButton2> button = make(1, 0);
        button->action(Ref<ActionEv>(new ActionEv(String::create("go"))));
        c.input();
        EXPECT_EQ(log, c.expected) << c.what;
        EXPECT_EQ(button->pressed(), c.pressedAfter) << c.what;
        // The log outlives the button of one case and must be emptied before the next.
        log.clear();
    }

    // Without an action event, no action; a source set elsewhere is what events report.
    Ref<ImageButton2> button = make(1, 0);
    Ref<ImageButton2> other = ImageButton2::create(TVector<Ref<Image>>::create(), 0);
    button->setSource(other);
    heard = heardFrom(&log, other); // the first listener dies here
    button->onRelease()->ins(heard);
    button->onClick()->ins(heard);
    space(KeyEv::release);
    EXPECT_EQ(log, (std::vector<std::string> { "release", "click" }));
    // Both this Ref and the copy inside the old listener must go before the source really dies;
    // replacing the listener below drops the second. From then on events name no button. Only
    // "click" is heard because the new listener is not inserted for releases.
    other = Ref<ImageButton2>();
    heard = heardFrom(&log, Ref<ButtonInt>());
    button->onClick()->ins(heard);
    log.clear();
    space(KeyEv::release);
    EXPECT_EQ(log, (std::vector<std::string> { "click" }));
}

// The focus bit follows focus and activation; a drag back in needs it.
TEST_F(ImageButton2Test, FocusAndActivationBits)
{
    Ref<ImageButton2> button = make(4, 0x0A); // focused, active
    EXPECT_EQ(shown(), 10u);
    send(comp->onActive(), new ActiveEv(0, comp));
    EXPECT_EQ(shown(), 12u); // active, no focus
    focus(0);
    EXPECT_EQ(shown(), 13u);
    // Image 10 and not 11 shows that deactivation clears the focused bit together with the active
    // one.
    send(comp->onActive(), new ActiveEv(1, comp));
    EXPECT_EQ(shown(), 10u);
    // Not focused: pressing, dragging out and back in does not press again.
    mouse(MouseEv::press, 5, 5);
    mouse(MouseEv::drag, 30, 5);
    mouse(MouseEv::drag, 5, 5);
    EXPECT_EQ(log, (std::vector<std::string> { "press", "release" }));
}

}
