// The window manager without a graphics server: stacking, focus, pointer and key
// routing, the middle-button move, and grabs, driven by host input events.
#include "platform/oswindows/Win.h"
#include "platform/oswindows/WinDesk.h"
#include "platform/oswindows/WinGroup.h"
#include "platform/oswindows/WinMan.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Seen {
    uint32_t kind;
    uint32_t window;
    int32_t x;
    int32_t y;
    uint32_t button;
    bool operator==(Seen const& other) const
    {
        return kind == other.kind && window == other.window && x == other.x && y == other.y && button == other.button;
    }
};

std::ostream& operator<<(std::ostream& out, Seen const& seen)
{
    return out << "{" << seen.kind << " w" << seen.window << " (" << seen.x << "," << seen.y << ") b" << seen.button
               << "}";
}

std::vector<Seen> drain(Ref<WinGroup> const& group)
{
    std::vector<Seen> seen;
    WinMessage message;
    while (group->receive(&message))
        seen.push_back({ message.kind, message.window, message.x, message.y, message.button });
    return seen;
}

class WinRouting : public testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        group = WinGroup::create();
        ASSERT_TRUE(group);
        a = open(0, 0, 100, 100);
        b = open(50, 50, 100, 100);
        ASSERT_TRUE(a && b);
        drain(group);
        // Park the pointer at the screen's top-left corner, over A.
        pointerTo(0, 0);
        drain(group);
    }
    void TearDown() override
    {
        release(0);
        a = Ref<Win>();
        b = Ref<Win>();
    }

    Ref<Win> open(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        Ref<Win> window = Win::create(group, Ref<Win>(), String::create("w"), 0);
        if (!window)
            return window;
        window->setRegion(Region::create(Rect(0, 0, w - 1, h - 1)));
        window->setPos(x, y);
        window->setVisible(true);
        return window;
    }

    Point pointer() { return WinDesk::instance().pointer(); }
    void pointerTo(int32_t x, int32_t y, uint32_t buttons = 0)
    {
        Point const at = pointer();
        HostCall::MouseEvent event = {};
        event.dx = x - at.x;
        event.dy = y - at.y;
        event.buttons = buttons;
        WinDesk::instance().mouse(event);
    }
    void release(uint32_t buttons) { pointerTo(pointer().x, pointer().y, buttons); }

    Ref<WinGroup> group;
    Ref<Win> a;
    Ref<Win> b;
};

}

TEST_F(WinRouting, ThePointerIsHitTestedTopWindowFirstInWindowCoordinates)
{
    uint32_t const ida = a->id(), idb = b->id();
    EXPECT_NE(ida, 0u);
    EXPECT_NE(ida, idb);
    pointerTo(60, 70);
    EXPECT_EQ(drain(group), (std::vector<Seen> { { 4, ida, 0, 0, 0 }, { 3, idb, 0, 0, 0 }, { 6, idb, 10, 20, 0 } }));
    pointerTo(60, 70, WinButton::left);
    pointerTo(60, 70, 0);
    EXPECT_EQ(drain(group), (std::vector<Seen> { { 10, idb, 0, 0, 0 }, { 1, idb, 10, 20, 1 }, { 2, idb, 10, 20, 1 } }));
}

TEST_F(WinRouting, APressRaisesAndFocusesAndHeldButtonsKeepTheWindow)
{
    uint32_t const ida = a->id(), idb = b->id();
    pointerTo(60, 60, WinButton::left);
    release(0);
    drain(group);
    // B is on top until A is pressed at (10, 10).
    pointerTo(10, 10, WinButton::left);
    EXPECT_EQ(drain(group),
              (std::vector<Seen> { { 4, idb, 0, 0, 0 },
                                   { 3, ida, 0, 0, 0 },
                                   { 6, ida, 10, 10, 0 },
                                   { 11, idb, 0, 0, 0 },
                                   { 10, ida, 0, 0, 0 },
                                   { 1, ida, 10, 10, 1 } }));
    // Dragging past A's edge still reports to A, in its coordinates.
    pointerTo(140, 140, WinButton::left);
    release(0);
    EXPECT_EQ(drain(group), (std::vector<Seen> { { 5, ida, 140, 140, 1 }, { 2, ida, 140, 140, 1 } }));
    pointerTo(70, 70);
    std::vector<Seen> const seen = drain(group);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Seen { 6, ida, 70, 70, 0 })) << "A is now on top";
}

TEST_F(WinRouting, KeysGoToTheFocusedWindowWithFlagsAndCharacter)
{
    pointerTo(60, 60, WinButton::left);
    release(0);
    drain(group);
    WinDesk::instance().key({ 28, 0x01, 0, 1 });
    WinDesk::instance().key({ 43, 0, 'a', 0 });
    WinMessage message;
    ASSERT_TRUE(group->receive(&message));
    EXPECT_EQ(message.kind, 7u);
    EXPECT_EQ(message.window, b->id());
    EXPECT_EQ(message.key, 28u);
    EXPECT_EQ(message.keyFlags, 0x01u);
    ASSERT_TRUE(group->receive(&message));
    EXPECT_EQ(message.kind, 8u);
    EXPECT_EQ(message.character, 'a');
    group->grabKeyboard(true);
    WinDesk::instance().key({ 1, 0, 27, 1 });
    ASSERT_TRUE(group->receive(&message));
    EXPECT_EQ(message.window, 0u);
    group->grabKeyboard(false);
}

// A press of a key already down is the keyboard repeating it: marked as such until
// the key is released. A character of its own (code 0) comes without a release and
// is never a repeat.
TEST_F(WinRouting, APressOfAKeyAlreadyDownIsMarkedARepeat)
{
    struct Sent {
        HostCall::KeyEvent event;
        bool repeat;
    } const sent[] = {
        { { 41, 0, 13, 1 }, false },   { { 41, 0, 13, 1 }, true },  { { 30, 0, 'a', 1 }, false },
        { { 41, 0x01, 13, 1 }, true }, { { 41, 0, 0, 0 }, false },  { { 41, 0, 13, 1 }, false },
        { { 0, 0, 'x', 1 }, false },   { { 0, 0, 'x', 1 }, false }, { { 41, 0, 0, 0 }, false },
        { { 30, 0, 0, 0 }, false },
    };
    pointerTo(60, 60, WinButton::left);
    release(0);
    drain(group);
    for (Sent const& s : sent)
        WinDesk::instance().key(s.event);
    WinMessage message;
    for (Sent const& s : sent) {
        ASSERT_TRUE(group->receive(&message));
        EXPECT_EQ(message.key, s.event.code);
        EXPECT_EQ(message.keyFlags, s.event.modifiers | (s.repeat ? uint32_t(WinKeyFlag::repeat) : 0u)) << &s - sent;
    }
}

// Hiding or closing the focused window hands the keys back to the window
// focused before it that is still shown, else to the window on top.
TEST_F(WinRouting, KeysGoBackOnceTheFocusedWindowIsHiddenOrClosed)
{
    // A was focused, then sent to the back: it still gets the keys back.
    Ref<Win> c = open(200, 200, 50, 50);
    pointerTo(10, 10, WinButton::left);
    release(0);
    a->toBack();
    pointerTo(210, 210, WinButton::left);
    release(0);
    c->setVisible(false);
    drain(group);
    WinDesk::instance().key({ 59, 0, 0, 1 });
    std::vector<Seen> back = drain(group);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].window, a->id());
    c = Ref<Win>();

    // The focused window closed, none focused before it still there: the window on top.
    pointerTo(10, 10, WinButton::left);
    release(0);
    a = Ref<Win>();
    drain(group);
    WinDesk::instance().key({ 59, 0, 0, 1 });
    std::vector<Seen> const seen = drain(group);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, 7u);
    EXPECT_EQ(seen[0].window, b->id());
}

TEST_F(WinRouting, AMiddleButtonDragMovesTheWindowAndIsNotDelivered)
{
    pointerTo(60, 60);
    pointerTo(60, 60, WinButton::middle);
    pointerTo(90, 65, WinButton::middle);
    release(0);
    Point at;
    b->pos(&at);
    EXPECT_EQ(at.x, 80);
    EXPECT_EQ(at.y, 55);
    for (Seen const& seen : drain(group))
        EXPECT_TRUE(seen.kind != 1 && seen.kind != 2 && seen.kind != 5) << seen;
}

TEST_F(WinRouting, AGrabbingGroupHearsThePointerInScreenCoordinatesAlsoOverNoWindow)
{
    group->grabMouse(true);
    pointerTo(300, 200, WinButton::right);
    group->grabMouse(false);
    release(0);
    std::vector<Seen> const seen = drain(group);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], (Seen { 6, 0, 300, 200, 0 }));
    EXPECT_EQ(seen.back(), (Seen { 1, 0, 300, 200, 2 }));
}

TEST_F(WinRouting, HiddenWindowsTakeNoInputAndStateReportsReachAskingGroups)
{
    group->reportWinStates(true);
    b->setVisible(false);
    pointerTo(120, 120);
    std::vector<Seen> const seen = drain(group);
    group->reportWinStates(false);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (Seen { 18, b->id(), 0, 0, 0 }));
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen[i].window, b->id()) << seen[i];
    Ref<WinMan> manager = WinMan::create();
    ASSERT_TRUE(manager);
    Dim size;
    manager->screenSize(WinMan::currentDisplay, &size);
    EXPECT_EQ(size.width, 640u);
    EXPECT_EQ(size.height, 480u);
}

TEST_F(WinRouting, APopupShownDuringTheGrabKeepsItsInputWhilePressesElsewhereReachTheGrab)
{
    uint32_t const ida = a->id();
    group->grabMouse(true);
    Ref<Win> popup = open(200, 200, 50, 50);
    ASSERT_TRUE(popup);
    uint32_t const idp = popup->id();
    drain(group);
    pointerTo(210, 220);
    pointerTo(210, 220, WinButton::left);
    release(0);
    EXPECT_EQ(drain(group),
              (std::vector<Seen> { { 4, 0, 0, 0, 0 },
                                   { 3, idp, 0, 0, 0 },
                                   { 6, idp, 10, 20, 0 },
                                   { 10, idp, 0, 0, 0 },
                                   { 1, idp, 10, 20, 1 },
                                   { 2, idp, 10, 20, 1 } }));
    // A press on a window shown before the grab goes to the grab in screen coordinates.
    pointerTo(30, 40, WinButton::left);
    release(0);
    std::vector<Seen> seen = drain(group);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], (Seen { 1, 0, 30, 40, 1 }));
    EXPECT_EQ(seen.back(), (Seen { 2, 0, 30, 40, 1 }));
    for (Seen const& each : seen)
        EXPECT_TRUE(each.window != ida || each.kind >= 10) << each;
    // A later grab takes the pointer from the window left open by the earlier one.
    group->grabMouse(false);
    group->grabMouse(true);
    pointerTo(210, 220, WinButton::left);
    release(0);
    seen = drain(group);
    group->grabMouse(false);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], (Seen { 1, 0, 210, 220, 1 }));
    EXPECT_EQ(seen.back(), (Seen { 2, 0, 210, 220, 1 }));
}

TEST_F(WinRouting, ARaisedWindowStaysBelowWindowsKeptAboveEvenWithALaterWindowOnTop)
{
    // B is kept above (a dialog); C opens later and goes on top (a pop-up).
    b->setKeepAbove(1);
    Ref<Win> c = open(200, 200, 50, 50);
    ASSERT_TRUE(c);
    pointerTo(10, 10, WinButton::left);
    release(0);
    pointerTo(60, 60);
    pointerTo(210, 210);
    std::vector<Seen> const seen = drain(group);
    std::vector<uint32_t> moves;
    for (Seen const& one : seen) {
        if (one.kind == 6)
            moves.push_back(one.window);
    }
    EXPECT_EQ(moves, (std::vector<uint32_t> { a->id(), b->id(), c->id() })) << "B stays above the raised A";
    c = Ref<Win>();
}
