/*
 * Drives a Popup and its owner frame on a fake kernel and a hand-set clock, checking placement,
 * opening and closing, input routing and lifetime. Input enters by two paths: through the owner
 * frame's input(), or straight on the MouseGrabber press channel for presses outside the process's
 * frames. Handlers turn what arrives into lines of one shared log, which the tests compare whole,
 * so order and repeats count too. Event stamps come from the shared clock and must keep rising,
 * because an owner drops input stamped no later than its popup's close.
 */
#include "gui/widgets/Popup.h"
#include "gui/base/AppImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/MouseGrabber.h"
#include "gui/base/VisibleEv.h"
#include "gui/base/tests/EventLog.h"
#include "gui/base/tests/TestClock.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A reference, so assigning to it moves the test clock itself.
uint32_t& s_now = TestClock::now();

// The lambda captures the name by value because it outlives this call inside an EventLog.
EventLog::Describe named(std::string name)
{
    return [name](Ref<Event> const& event) -> std::string {
        if (Ref<VisibleEv> visible = VisibleEv::cast(event))
            return name + (visible->id() == VisibleEv::shown ? " shown" : " hidden");
        if (Ref<KeyEv> key = KeyEv::cast(event))
            return name + " key " + std::to_string(key->key());
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            return name + " mouse " + std::to_string(mouse->id());
        return "";
    };
}

class PopupTest : public ::testing::Test {
protected:
    PopupTest()
    {
        s_now = 100;
        app = AppImpl::create();
        app->lock();
        owner = Frame::create(String::create("owner"));
        owner->setSize(200, 100);
        owner->setPos(40, 30);
    }
    // The kernel member is only a reference, so its destruction would reset nothing; hence the
    // explicit call, made after the lock is released.
    ~PopupTest() override
    {
        app->unlock();
        kernel.reset();
    }

    // Listens to the show and hide channels and to the keys and presses reaching
    // the roots of the owner and of the popup.
    void listen(Ref<Popup> const& popup)
    {
        Ref<EventLog> heard(new EventLog(&log, named("popup")));
        popup->onShow()->ins(heard);
        popup->onHide()->ins(heard);
        popup->content()->comp()->onKeyPress()->ins(heard);
        Ref<EventLog> ownerHeard(new EventLog(&log, named("owner")));
        owner->content()->comp()->onKeyPress()->ins(ownerHeard);
        owner->content()->comp()->onMousePress()->ins(ownerHeard);
        handlers.push_back(heard);
        handlers.push_back(ownerHeard);
        // The logged keys are those reaching the two roots, so each root is made focusable and
        // then asks for the focus of its frame.
        popup->content()->comp()->setFocusable(true);
        popup->content()->comp()->requestFocus();
        owner->content()->comp()->setFocusable(true);
        owner->content()->comp()->requestFocus();
    }

    void ownerKey(uint32_t code)
    {
        // Advancing the clock for each event keeps a key sent right after a close newer than that
        // close.
        owner->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, 0, 0, ++s_now)));
    }
    void ownerPress()
    {
        owner->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::press, Point(5, 5), Point(), 0, ++s_now)));
    }
    // A press that reaches no frame of the process, at a screen position.
    void pressElsewhere(int32_t x, int32_t y)
    {
        MouseGrabber::onPress()->fire(Ref<Event>(new MouseEv(MouseEv::press, Point(x, y), Point(), 0, ++s_now)));
    }

    // Members are built in this order: the kernel must run before the clock that takes it and
    // before the constructor body creates the application.
    FakeKernel& kernel = FakeKernel::start();
    TestClock clock { kernel };
    Ref<AppImpl> app;
    Ref<Frame> owner;
    // Declared before the handlers, which hold a pointer to it, so it is destroyed after them.
    std::vector<std::string> log;
    std::vector<Ref<EventLog>> handlers;
};

// Screen 640 x 480; owner frame at (40, 30).
TEST_F(PopupTest, PlacementKeepsThePopupOnTheScreen)
{
    struct Case {
        char const* what;
        bool withOwner;
        Rect anchor;
        uint32_t w, h, mode;
        bool flipX, flipY;
        Point expected;
    };
    // A popup starts at the anchor's left and one below its bottom: 70 gives y 71, or 101 with the
    // owner's 30 added. Bottom plus height may reach 479 (359 + 120) but not 480; then y is 300 -
    // 120 = 180 when flipped, else 480 - 120 = 360. Left plus width is limited the same way: 539 +
    // 100 fits, 540 + 100 flips to 440.
    Case const cases[] = {
        { "below, at the left edge", false, Rect(100, 50, 160, 70), 80, 40, 0, false, false, Point(100, 71) },
        { "owner coordinates", true, Rect(100, 50, 160, 70), 80, 40, 6, false, false, Point(140, 101) },
        { "bottom just fits", false, Rect(10, 300, 20, 359), 50, 120, 0, false, false, Point(10, 360) },
        { "bottom reached: above", false, Rect(10, 300, 20, 360), 50, 120, 0, false, true, Point(10, 180) },
        { "bottom reached: against it", false, Rect(10, 300, 20, 360), 50, 120, 0, false, false, Point(10, 360) },
        { "far below: against it", false, Rect(10, 450, 20, 470), 50, 120, 0, false, false, Point(10, 360) },
        { "right just fits", false, Rect(539, 10, 560, 20), 100, 30, 0, false, false, Point(539, 21) },
        { "right reached: left of it", false, Rect(540, 10, 560, 20), 100, 30, 0, true, false, Point(440, 21) },
        { "right reached: against it", false, Rect(600, 10, 620, 20), 100, 30, 0, false, false, Point(540, 21) },
        { "corner: both flipped", false, Rect(600, 450, 620, 470), 100, 30, 0, true, true, Point(500, 420) },
    };
    for (Case const& c : cases) {
        Ref<Popup> popup = Popup::create(c.withOwner ? owner : Ref<Frame>(), false, false);
        ASSERT_TRUE(popup);
        popup->size(c.w, c.h);
        // No case expects this position, so a place() that did nothing would fail.
        popup->frame()->setPos(-1, -1);
        popup->place(c.anchor, c.mode, c.flipX, c.flipY);
        Point const at = popup->frame()->pos();
        EXPECT_EQ(at.x, c.expected.x) << c.what;
        EXPECT_EQ(at.y, c.expected.y) << c.what;
    }
    Ref<Popup> popup = Popup::create(owner, false, false);
    popup->frame()->setPos(7, 8);
    // Unlike 0 and 6 above, these modes leave the frame where it was.
    for (uint32_t mode : { 1u, 2u, 4u }) {
        popup->place(Rect(100, 50, 160, 70), mode, false, false);
        EXPECT_EQ(popup->frame()->pos().x, 7) << mode;
        EXPECT_EQ(popup->frame()->pos().y, 8) << mode;
    }
}

TEST_F(PopupTest, OpensOnceAndClosesOnAPressOutside)
{
    Ref<Popup> popup = Popup::create(Ref<Frame>(), false, false);
    ASSERT_TRUE(popup);
    EXPECT_FALSE(Popup::frame(popup));
    EXPECT_FALSE(Popup::popup(popup->frame()));
    listen(popup);
    popup->size(50, 40);
    popup->frame()->setPos(100, 100);
    popup->visible(true);
    // Showing an open popup again must not log a second "popup shown".
    popup->visible(true);
    EXPECT_TRUE(popup->frame()->isVisible());
    // At (100, 100) with size 50 x 40 the popup covers x 100 to 149 and y 100 to 139, so x 150 is
    // the first column outside.
    pressElsewhere(149, 139); // its last pixel
    EXPECT_TRUE(popup->frame()->isVisible());
    pressElsewhere(150, 120);
    EXPECT_FALSE(popup->frame()->isVisible());
    pressElsewhere(10, 10); // no longer listening
    popup->visible(false);
    EXPECT_EQ(log, (std::vector<std::string> { "popup shown", "popup hidden" }));
    // Closing has to take the popup's handler off the shared press channel.
    EXPECT_EQ(MouseGrabber::onPress()->count(), 0u);

    popup->visible(true);
    // Disposing of an open popup closes it first, which accounts for the last "popup hidden" in
    // the log.
    popup->dispose();
    EXPECT_FALSE(popup->frame());
    EXPECT_FALSE(popup->content());
    popup->visible(true); // no frame any more: stays closed
    EXPECT_EQ(log, (std::vector<std::string> { "popup shown", "popup hidden", "popup shown", "popup hidden" }));
}

// While open, the owner's keys and presses go where the two flags say.
TEST_F(PopupTest, OwnerInputIsTakenAsTheFlagsSay)
{
    struct Case {
        bool withOwner, grabKeys, grabMouse;
        std::vector<std::string> expected;
    };
    // Grabbed keys move to the popup, while a grabbed press just vanishes from the log, as
    // listen() puts no mouse handler on the popup. Without an owner both flags have no effect on
    // the frame, as the last case shows.
    Case const cases[] = {
        { true, false, false, { "owner key 41", "owner mouse 0" } },
        { true, true, false, { "popup key 41", "owner mouse 0" } },
        { true, false, true, { "owner key 41" } },
        { true, true, true, { "popup key 41" } },
        { false, true, true, { "owner key 41", "owner mouse 0" } },
    };
    for (Case const& c : cases) {
        Ref<Popup> popup = Popup::create(c.withOwner ? owner : Ref<Frame>(), c.grabKeys, c.grabMouse);
        listen(popup);
        popup->visible(true);
        log.clear();
        ownerKey(41);
        ownerPress();
        EXPECT_EQ(log, c.expected) << c.grabKeys << c.grabMouse << c.withOwner;
        log.clear();
        // The "popup hidden" logged now also proves that the owner's press had not closed the
        // popup.
        popup->visible(false);
        ownerKey(41);
        EXPECT_EQ(log, (std::vector<std::string> { "popup hidden", "owner key 41" }));
        // The next round listens on the same owner again; a handler surviving from this one would
        // log the owner's events twice.
        handlers.clear();
        log.clear();
    }
}

// The boundary is inclusive: after a close at 500, a key stamped 500 is dropped and one stamped
// 501 arrives.
TEST_F(PopupTest, OwnerIgnoresInputStampedBeforeTheClose)
{
    Ref<Popup> popup = Popup::create(owner, true, false);
    listen(popup);
    popup->visible(true);
    s_now = 500;
    popup->visible(false);
    log.clear();
    owner->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, 41, 0, 0, 500)));
    EXPECT_TRUE(log.empty());
    owner->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, 41, 0, 0, 501)));
    EXPECT_EQ(log, (std::vector<std::string> { "owner key 41" }));
}

// Opening and closing must leave no strong reference behind, so giving up the test's own one ends
// the popup.
TEST_F(PopupTest, ADroppedPopupDies)
{
    Ref<Popup> popup = Popup::create(Ref<Frame>(), false, false);
    WeakRef<Popup> weak(popup);
    popup->visible(true);
    popup->visible(false);
    popup = Ref<Popup>();
    EXPECT_FALSE(weak.isAlive());
}

}
