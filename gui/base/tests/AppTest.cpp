#include "gui/base/AppImpl.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/TestClock.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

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
    Ref<AppImpl> app = AppImpl::create();
    ASSERT_TRUE(app);
    app->lock();
    Ref<Frame> frame = Frame::create(String::create("main"));
    ASSERT_TRUE(frame);
    frame->setSize(100, 80);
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
    frame->holdInputUntilDrawn();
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
    frame->holdInputUntilDrawn();
    TestClock::now() = 300;
    app->pass();
    press(400);
    press(501);
    EXPECT_EQ(heard->stamps, (std::vector<uint32_t> { 501 }));
    EXPECT_EQ(moves->stamps, sent);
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
