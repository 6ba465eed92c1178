#include "gui/base/AppImpl.h"
#include "gui/base/CompImpl.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/TestClock.h"
#include "platform/oswindows/PointerShapes.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Sizes : public Object, public CompSizer {
public:
    Sizes(Dim min, Dim pref)
        : m_min(min)
        , m_pref(pref)
    {
    }
    void size(Dim* out, uint32_t kind) override { *out = kind == 0 ? m_min : m_pref; }

private:
    Dim m_min;
    Dim m_pref;
};

// The timestamps of the presses heard.
class Presses : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            stamps.push_back(mouse->timestamp());
    }
    std::vector<uint32_t> stamps;
};

class AppTest : public ::testing::Test {
protected:
    // The application, locked, with a frame of that size (empty when either cannot
    // be made); the test unlocks it.
    Ref<Frame> lockedAppFrame(Ref<AppImpl>* app, uint32_t w, uint32_t h)
    {
        *app = AppImpl::create();
        if (!*app)
            return Ref<Frame>();
        (*app)->lock();
        Ref<Frame> frame = Frame::create(String::create("main"));
        if (frame)
            frame->setSize(w, h);
        return frame;
    }

    FakeKernel& kernel = FakeKernel::start();
};

// The main loop is driven by hand here: its threads are not started.
TEST_F(AppTest, PassClampsFramesAndRunsTheLayout)
{
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    EXPECT_EQ(App::getApp().get(), static_cast<App*>(app.get()));
    app->lock();
    Ref<Frame> frame = Frame::create(String::create("main"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(app->getFrame(frame->winId()), frame);
    EXPECT_FALSE(app->getFrame(0));

    Ref<Comp> child = Comp::create();
    Ref<Sizes> childSizes(new Sizes(Dim(30, 20), Dim(40, 25)));
    child->setSizer(childSizes);
    frame->content()->comp()->ins(child);

    // The minimum wins over a smaller maximum; the layout then sizes the child.
    Ref<Sizes> rootSizes(new Sizes(Dim(120, 90), Dim(100, 60)));
    frame->content()->comp()->setSizer(rootSizes);
    frame->setSize(500, 10);
    app->pass();
    EXPECT_EQ(frame->size().width, 120u);
    EXPECT_EQ(frame->size().height, 90u);
    Dim const arranged = CompImpl::of(child)->size();
    EXPECT_NE(arranged.width, 0u);
    EXPECT_FALSE(CompImpl::of(frame->content())->hasPending(CompImpl::layout));
    app->unlock();
}

// The application does not keep frames alive: one its program lets go leaves the
// application's list and the window manager, and the window number is free again.
TEST_F(AppTest, AFrameLetGoLeavesTheApplicationAndTheWindowManager)
{
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    app->lock();
    Ref<Frame> kept = Frame::create(String::create("main"));
    uint32_t const frames = app->frameCount();
    uint32_t const windows = WinDesk::instance().count();
    uint32_t id = 0;
    for (uint32_t i = 0; i < 2 * WinDesk::maxWindows; ++i) {
        Ref<Frame> passing = Frame::create(String::create("box"));
        ASSERT_TRUE(passing) << i;
        passing->visible(true);
        id = passing->winId();
        EXPECT_EQ(app->getFrame(id), passing);
        EXPECT_EQ(app->frameCount(), frames + 1);
    }
    EXPECT_FALSE(app->getFrame(id));
    EXPECT_EQ(app->frameCount(), frames);
    EXPECT_EQ(WinDesk::instance().count(), windows);
    EXPECT_EQ(app->getFrame(kept->winId()), kept);
    app->pass();
    app->unlock();
}

// A frame whose content changed unseen (a new page) takes no click until a pass
// has drawn the change, nor one stamped before that pass: it was aimed at what
// the window showed before. A later mark set by a box stays. Pointer motion
// answers nothing and always gets through, so a control the pointer left while
// the new page was drawn loses its hover.
TEST_F(AppTest, AHeldFrameTakesClicksMadeAfterItsContentWasDrawnAndMotionAlways)
{
    TestClock clock(kernel);
    Ref<AppImpl> app;
    Ref<Frame> frame = lockedAppFrame(&app, 100, 80);
    ASSERT_TRUE(frame);
    Ref<Presses> heard(new Presses());
    Ref<Presses> moves(new Presses());
    frame->content()->comp()->onMousePress()->ins(heard);
    frame->content()->comp()->onMouseMove()->ins(moves);
    std::vector<uint32_t> sent;
    auto press = [&](uint32_t stamp) {
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::move, Point(5, 5), Point(1, 0), stamp)));
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::press, Point(5, 5), Point(), 0, stamp)));
        sent.push_back(stamp);
    };
    TestClock::now() = 100;
    app->pass();
    frame->holdInputUntilDrawn(0);
    frame->content()->comp()->ins(Comp::create());
    press(90);
    press(101); // dispatched before the pass that draws the new content
    TestClock::now() = 200;
    app->pass();
    EXPECT_FALSE(frame->impl()->inputHeldUntilDrawn());
    press(150); // made before the drawing, delivered after it
    press(201);
    EXPECT_EQ(heard->stamps, (std::vector<uint32_t> { 201 }));

    heard->stamps.clear();
    frame->ignoreInputBefore(500);
    frame->holdInputUntilDrawn(0);
    TestClock::now() = 300;
    app->pass();
    press(400);
    press(501);
    EXPECT_EQ(heard->stamps, (std::vector<uint32_t> { 501 }));
    EXPECT_EQ(moves->stamps, sent);
    app->unlock();
}

// A held frame with a guard takes a click only when it was made more than the
// guard after the pass that drew the new content; a box's later mark stays, an
// earlier one gives way; the guard counts on over the clock's wrap.
TEST_F(AppTest, AHeldFrameTakesClicksOnlyPastItsGuardAfterTheDrawing)
{
    struct Case {
        char const* name;
        uint32_t guard;
        uint32_t drawnAt;
        uint32_t boxMark; // 0: none
        uint32_t pressedAt;
        bool taken;
    };
    Case const cases[] = {
        { "made before the drawing", 150, 1000, 0, 990, false },
        { "made at the drawing", 150, 1000, 0, 1000, false },
        { "made within the guard", 150, 1000, 0, 1150, false },
        { "made past the guard", 150, 1000, 0, 1151, true },
        { "no guard", 0, 1000, 0, 1001, true },
        { "a box's later mark stays", 150, 1000, 1400, 1300, false },
        { "past the box's later mark", 150, 1000, 1400, 1401, true },
        { "a box's earlier mark gives way", 150, 1000, 1050, 1100, false },
        { "within the guard over the wrap", 150, 0xFFFFFFC0u, 0, 0x40, false },
        { "past the guard over the wrap", 150, 0xFFFFFFC0u, 0, 0x57, true },
    };
    TestClock clock(kernel);
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    app->lock();
    for (Case const& c : cases) {
        Ref<Frame> frame = Frame::create(String::create("main"));
        ASSERT_TRUE(frame);
        frame->setSize(100, 80);
        Ref<Presses> heard(new Presses());
        frame->content()->comp()->onMousePress()->ins(heard);
        TestClock::now() = c.drawnAt - 10;
        app->pass();
        if (c.boxMark)
            frame->ignoreInputBefore(c.boxMark);
        frame->holdInputUntilDrawn(c.guard);
        frame->content()->comp()->ins(Comp::create());
        TestClock::now() = c.drawnAt;
        app->pass();
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::press, Point(5, 5), Point(), 0, c.pressedAt)));
        EXPECT_EQ(heard->stamps.size(), c.taken ? 1u : 0u) << c.name;
    }
    app->unlock();
}

// While a held frame is still being drawn (phase by phase, input between them),
// content that came with the change takes a press once it has shown for the
// guard, wherever the rest stands; what was there before waits for the whole
// drawing and the guard, however long ago it was drawn.
TEST_F(AppTest, NewContentTakesPressesOnceItHasShownForTheGuard)
{
    constexpr uint32_t guard = 150;
    TestClock clock(kernel);
    Ref<AppImpl> app;
    Ref<Frame> frame = lockedAppFrame(&app, 200, 80);
    ASSERT_TRUE(frame);
    Ref<Comp> root = frame->content()->comp();
    root->setLayout(Ref<Layout>());
    auto place = [&](Ref<Comp> const& comp, int32_t x, Ref<Presses> const& heard) {
        root->ins(comp);
        CompImpl::of(comp)->setPos(x, 0);
        CompImpl::of(comp)->setSize(100, 80);
        comp->onMousePress()->ins(heard);
    };
    Ref<Presses> oldHeard(new Presses());
    Ref<Presses> newHeard(new Presses());
    place(Comp::create(), 100, oldHeard);
    TestClock::now() = 100;
    app->pass();

    frame->holdInputUntilDrawn(guard);
    Ref<Comp> fresh = Comp::create();
    TestClock::now() = 1000;
    auto press = [&](int32_t x, uint32_t stamp) {
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::press, Point(x, 5), Point(), 0, stamp)));
    };
    press(150, 1001); // the old half, long drawn
    place(fresh, 0, newHeard);
    press(50, 1001); // the new half, not drawn yet
    for (uint32_t kind : CompImpl::passOrder)
        app->runPhase(kind);
    EXPECT_TRUE(frame->impl()->inputHeldUntilDrawn());
    press(50, 1000 + guard);
    press(150, 1000 + guard + 1);
    press(50, 1000 + guard + 1);
    EXPECT_EQ(newHeard->stamps, (std::vector<uint32_t> { 1000 + guard + 1 }));
    EXPECT_TRUE(oldHeard->stamps.empty());

    TestClock::now() = 2000;
    app->pass();
    press(150, 2000 + guard);
    press(150, 2000 + guard + 1);
    EXPECT_EQ(oldHeard->stamps, (std::vector<uint32_t> { 2000 + guard + 1 }));
    app->unlock();
}

// While a frame holds its input after a change (a new page), a click on a new
// field that has shown for the guard is taken and gives the field the focus: the
// keys typed into it from then on all arrive, guard or not. A click that gave
// nothing new the focus leaves the keys held until the guard has passed.
TEST_F(AppTest, KeysAfterATakenClickOnANewFieldAllArrive)
{
    class Typed : public Object, public EventHdlr {
    public:
        void event(Ref<EventNode> const&, Ref<Event> const& event) override
        {
            if (Ref<KeyEv> key = KeyEv::cast(event))
                text += key->chr();
        }
        std::string text;
    };
    // Takes the focus on a press, as a field does.
    class Focuser : public Object, public EventHdlr {
    public:
        explicit Focuser(Ref<Comp> comp)
            : m_comp(comp)
        {
        }
        void event(Ref<EventNode> const&, Ref<Event> const&) override { m_comp->requestFocus(); }

    private:
        Ref<Comp> m_comp;
    };
    constexpr uint32_t guard = 150;
    struct Case {
        char const* what;
        bool focusable;
        std::string typed;
    } const cases[] = {
        { "a new field, focused by the click", true, "abc" },
        { "a new label, the focus left on the old button", false, "" },
    };
    TestClock clock(kernel);
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    app->lock();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Frame> frame = Frame::create(String::create("main"));
        ASSERT_TRUE(frame);
        frame->setSize(200, 80);
        Ref<Comp> const root = frame->content()->comp();
        root->setLayout(Ref<Layout>());
        Ref<Typed> const typed(new Typed());
        root->onKeyPress()->ins(typed);
        auto place = [&](bool focusable, int32_t x) {
            Ref<Comp> const comp = Comp::create();
            comp->setFocusable(focusable);
            root->ins(comp);
            CompImpl::of(comp)->setPos(x, 0);
            CompImpl::of(comp)->setSize(100, 80);
            return comp;
        };
        Ref<Comp> const old = place(true, 100);
        TestClock::now() = 100;
        app->pass();
        old->requestFocus();

        frame->holdInputUntilDrawn(guard);
        Ref<Comp> const fresh = place(c.focusable, 0);
        Ref<Focuser> const focuser(new Focuser(fresh));
        fresh->onMousePress()->ins(focuser);
        TestClock::now() = 1000;
        for (uint32_t kind : CompImpl::passOrder)
            app->runPhase(kind);
        ASSERT_TRUE(frame->impl()->inputHeldUntilDrawn());
        uint32_t stamp = 1000 + guard;
        for (uint32_t id : { MouseEv::move, MouseEv::press, MouseEv::release })
            frame->input(Ref<Object>(), Ref<Event>(new MouseEv(id, Point(50, 5), Point(), 0, ++stamp)));
        for (char letter : std::string("abc")) {
            frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, 30, 0, letter, ++stamp)));
            frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::release, 30, 0, letter, ++stamp)));
        }
        EXPECT_EQ(typed->text, c.typed);
    }
    app->unlock();
}

// While a frame takes no input yet (held until a change is drawn, its guard, a
// box's mark ahead of the clock) or its content shows the wait shape (an answer
// runs), the pointer shows the wait shape, over a link too; it takes the look of
// what it is over again as soon as the frame takes input.
TEST_F(AppTest, ThePointerWaitsWhileTheFrameTakesNoInput)
{
    constexpr uint32_t guard = 150;
    TestClock clock(kernel);
    Ref<AppImpl> app;
    Ref<Frame> frame = lockedAppFrame(&app, 200, 80);
    ASSERT_TRUE(frame);
    Ref<Comp> const root = frame->content()->comp();
    root->setLayout(Ref<Layout>());
    Ref<Comp> const link = Comp::create();
    root->ins(link);
    CompImpl::of(link)->setSize(50, 50);
    link->setCursor(PointerShapes::hand);
    TestClock::now() = 100;
    app->pass();
    frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::move, Point(5, 5), Point(5, 5), 101)));
    auto shown = [&] { return frame->impl()->win()->cursor(); };
    auto at = [&](uint32_t now) {
        TestClock::now() = now;
        Scheduler::get()->runDue();
        return shown();
    };
    ASSERT_EQ(shown(), uint32_t(PointerShapes::hand));

    frame->holdInputUntilDrawn(guard);
    EXPECT_EQ(shown(), uint32_t(PointerShapes::wait)) << "held until drawn";
    TestClock::now() = 1000;
    app->pass();
    EXPECT_EQ(at(1000 + guard), uint32_t(PointerShapes::wait)) << "within the guard";
    EXPECT_EQ(at(1000 + guard + 1), uint32_t(PointerShapes::hand)) << "past the guard";

    frame->ignoreInputBefore(2000);
    EXPECT_EQ(shown(), uint32_t(PointerShapes::wait)) << "a mark ahead";
    EXPECT_EQ(at(2000), uint32_t(PointerShapes::wait));
    EXPECT_EQ(at(2001), uint32_t(PointerShapes::hand)) << "the mark passed";
    frame->ignoreInputBefore(2001);
    EXPECT_EQ(shown(), uint32_t(PointerShapes::hand)) << "a mark that is not ahead";

    root->setCursor(PointerShapes::wait);
    EXPECT_EQ(shown(), uint32_t(PointerShapes::wait)) << "an answer runs";
    root->setCursor(Comp::parentCursor);
    EXPECT_EQ(shown(), uint32_t(PointerShapes::hand)) << "the answer ran";
    app->unlock();
}

TEST_F(AppTest, WakeUpsWhileAPassIsPendingMakeOnePass)
{
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    app->wakeUp();
    uint64_t const pending = kernel.waitingSignals();
    app->wakeUp();
    app->wakeUp();
    EXPECT_EQ(kernel.waitingSignals(), pending);
    app->waitForWork();
    EXPECT_EQ(kernel.waitingSignals(), pending - 1);
}

}
