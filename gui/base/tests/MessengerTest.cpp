/*
 * Posts window messages into the window group's queue, pumps them at once and checks who hears
 * them. The fixture creates the app before it asks for the messenger and its group; the tests then
 * attach handlers that collect key codes or button numbers. Key and mouse messages that name a
 * frame's window reach the components in that frame, while those for window 0 go to the grabber's
 * handlers.
 */
#include "gui/base/AppImpl.h"
#include "gui/base/CompImpl.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyGrabber.h"
#include "gui/base/MouseEv.h"
#include "gui/base/MouseGrabber.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Collects the codes of key events. An event of another type casts to an empty reference and is
// passed over, so the mouse grab test can use this class as a mere handler.
class Keys : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<KeyEv> key = KeyEv::cast(event))
            keys.push_back(key->key());
    }
    std::vector<uint32_t> keys;
};

// The button number of each mouse press heard.
class Presses : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            buttons.push_back(mouse->button());
    }
    std::vector<uint32_t> buttons;
};

class MessengerTest : public ::testing::Test {
protected:
    // The member initialisers run before this body, so the fake kernel is already started when the
    // app is created.
    MessengerTest()
    {
        app = AppImpl::create();
        messenger = Messenger::get();
        group = messenger->winGroup();
    }

    // The message is pumped before this returns, so a test can check its effect on the next line.
    // Key and size are filled in whatever the kind.
    void post(uint32_t kind, uint32_t window, uint32_t key, uint32_t timestamp)
    {
        WinMessage message;
        message.kind = kind;
        message.window = window;
        message.key = key;
        message.timestamp = timestamp;
        message.width = 10;
        message.height = 10;
        group->post(message);
        messenger->pump(app.get());
    }

    // The point is fixed at 5,5, inside the 20 by 20 child of the button test. The buttons are
    // bits that can be combined, not a button number.
    void postMouse(uint32_t kind, uint32_t window, uint32_t buttons)
    {
        WinMessage message;
        message.kind = kind;
        message.window = window;
        message.x = 5;
        message.y = 5;
        message.button = buttons;
        message.timestamp = ++m_time; // input not newer than the last ignored is dropped
        group->post(message);
        messenger->pump(app.get());
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<AppImpl> app;
    Messenger* messenger = nullptr;
    Ref<WinGroup> group;

private:
    uint32_t m_time = 100;
};

TEST_F(MessengerTest, KeysGoToTheFrameOrToTheKeyGrabber)
{
    Ref<Frame> frame = Frame::create(String::create("keys"));
    ASSERT_TRUE(frame);
    Ref<Comp> field = Comp::create();
    field->setFocusable(true);
    Ref<Keys> heard(new Keys());
    field->onKeyPress()->ins(heard);
    frame->content()->comp()->ins(field);

    Ref<Keys> grabbed(new Keys());
    EXPECT_FALSE(group->keyboardGrabbed());
    // Inserting the first handler is what turns the keyboard grab on; no separate call asks for
    // it.
    KeyGrabber::onPress()->ins(grabbed);
    EXPECT_TRUE(group->keyboardGrabbed());

    // 41 names the frame's window and reaches the field although the grab is on; 42 and 43 name no
    // frame's window and fall to the grabber.
    post(7, frame->winId(), 41, 5);
    post(7, 0, 42, 6);
    post(7, frame->winId() + 1000, 43, 7); // a window of no frame here
    post(13, frame->winId() + 1000, 0, 8); // resize of a foreign window: dropped
    EXPECT_EQ(heard->keys, (std::vector<uint32_t> { 41 }));
    EXPECT_EQ(grabbed->keys, (std::vector<uint32_t> { 42, 43 }));
    EXPECT_TRUE(messenger->isIdle());
}

TEST_F(MessengerTest, MouseGrabFollowsTheHandlersOfAllFourChannels)
{
    Ref<Keys> a(new Keys());
    Ref<Keys> b(new Keys());
    MouseGrabber::onPress()->ins(a);
    EXPECT_TRUE(group->mouseGrabbed());
    MouseGrabber::onDrag()->ins(b);
    // The drag handler is still in place, so the grab outlasts the press handler and ends only
    // with the last one.
    MouseGrabber::onPress()->del(a);
    EXPECT_TRUE(group->mouseGrabbed());
    MouseGrabber::onDrag()->del(b);
    EXPECT_FALSE(group->mouseGrabbed());
}

TEST_F(MessengerTest, WindowMessagesReachTheFrame)
{
    Ref<Frame> frame = Frame::create(String::create("window"));
    frame->visible(true);
    post(16, frame->winId(), 0, 1); // close request without a handler hides it
    EXPECT_FALSE(frame->isVisible());
    // Pumping leaves the exposure unhandled; that waits for repaintExposed, called here with the
    // app locked.
    post(15, frame->winId(), 0, 2);
    EXPECT_FALSE(frame->impl()->exposedHandled());
    app->lock();
    EXPECT_TRUE(app->repaintExposed());
    app->unlock();
    EXPECT_TRUE(frame->impl()->exposedHandled());
}

// The window manager's button bits become the toolkit's button numbers, the
// primary button 0, as the widgets read them; a drag names the first button held.
TEST_F(MessengerTest, MouseButtonsArriveNumberedFromThePrimary)
{
    Ref<Frame> frame = Frame::create(String::create("mouse"));
    ASSERT_TRUE(frame);
    frame->setSize(20, 20);
    frame->visible(true);
    // With no layout, the size set on the child below is not rearranged, so 5,5 falls on it.
    frame->content()->comp()->setLayout(Ref<Layout>());
    Ref<Comp> child = Comp::create();
    frame->content()->comp()->ins(child);
    CompImpl::of(child)->setSize(20, 20);
    Ref<Presses> root(new Presses());
    Ref<Presses> heard(new Presses());
    Ref<Presses> dragged(new Presses());
    Ref<Presses> grabbed(new Presses());
    frame->content()->comp()->onMousePress()->ins(root);
    child->onMousePress()->ins(heard);
    child->onMouseDrag()->ins(dragged);
    // One bit at a time: left, right and middle arrive as 0, 1 and 2, both at the child and at the
    // content around it.
    for (uint32_t bits : { WinButton::left, WinButton::right, WinButton::middle })
        postMouse(WinMessageKind::mousePress, frame->winId(), bits);
    postMouse(6, frame->winId(), 0); // a move makes the child the one under the pointer
    // Right and middle together give 1, left and right give 0: the lowest button number held wins.
    postMouse(WinMessageKind::mouseDrag, frame->winId(), WinButton::right | WinButton::middle);
    postMouse(WinMessageKind::mouseDrag, frame->winId(), WinButton::left | WinButton::right);
    EXPECT_EQ(root->buttons, (std::vector<uint32_t> { 0, 1, 2 }));
    EXPECT_EQ(heard->buttons, (std::vector<uint32_t> { 0, 1, 2 }));
    EXPECT_EQ(dragged->buttons, (std::vector<uint32_t> { 1, 0 }));

    MouseGrabber::onPress()->ins(grabbed);
    // Window 0 belongs to no frame, so this press goes to the grabber, with the right button again
    // numbered 1.
    postMouse(WinMessageKind::mousePress, 0, WinButton::right);
    // The grabber's channels are reached through static calls, not through the fixture, so the
    // handler is taken out here rather than left to hold the grab.
    MouseGrabber::onPress()->del(grabbed);
    EXPECT_EQ(grabbed->buttons, (std::vector<uint32_t> { 1 }));
}

}
