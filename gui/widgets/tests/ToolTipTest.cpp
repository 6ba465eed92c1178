#include "gui/widgets/ToolTip.h"
#include "gui/base/AppImpl.h"
#include "gui/base/CompImpl.h"
#include "gui/base/MouseEv.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/TestClock.h"
#include "gui/base/tests/TestFont.h"
#include "gui/widgets/WidgetFont.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t& s_now = TestClock::now();

class ToolTipTest : public ::testing::Test {
protected:
    ToolTipTest()
    {
        fontSet(Ref<Font>(new TestFont()));
        app = AppImpl::create();
        app->lock();
        scheduler = Scheduler::get();
        target = Comp::create();
        tip = ToolTip::create(target, String::create("Copies the disk"));
        s_now = 0;
    }
    ~ToolTipTest() override
    {
        pointer(MouseEv::left);
        app->unlock();
        fontSet(Ref<Font>());
        kernel.reset();
    }

    void pointer(uint32_t id)
    {
        Ref<Event> event(new MouseEv(id, Point(4, 4), Point(), 0, s_now));
        if (id == MouseEv::entered)
            target->onMouseEnter()->fire(event);
        else if (id == MouseEv::left)
            target->onMouseLeave()->fire(event);
        else
            target->onMousePress()->fire(event);
    }
    void runAt(uint32_t time)
    {
        s_now = time;
        scheduler->runDue();
    }
    void pointerTo(int32_t x, int32_t y)
    {
        Point const at = WinDesk::instance().pointer();
        HostCall::MouseEvent event = {};
        event.dx = x - at.x;
        event.dy = y - at.y;
        WinDesk::instance().mouse(event);
    }
    // The frames of shown tips: visible, without title bar (style 4).
    std::vector<Ref<Frame>> shownTips()
    {
        std::vector<Ref<Frame>> found;
        for (uint32_t id = 1; id < 2000; ++id) {
            Ref<Frame> frame = app->getFrame(id);
            if (frame && frame->isVisible() && frame->style() == 4)
                found.push_back(frame);
        }
        return found;
    }

    FakeKernel& kernel = FakeKernel::start();
    TestClock clock { kernel };
    Ref<AppImpl> app;
    Scheduler* scheduler = nullptr;
    Ref<Comp> target;
    Ref<ToolTip> tip;
};

TEST_F(ToolTipTest, ShowsAfterASecondOfRestAndGoesOnLeaving)
{
    ASSERT_TRUE(tip);
    pointer(MouseEv::entered);
    runAt(999);
    EXPECT_TRUE(shownTips().empty());
    runAt(1000);
    ASSERT_EQ(shownTips().size(), 1u);
    // A light yellow box with a black border around the text.
    CompImpl* root = CompImpl::of(shownTips()[0]->content());
    Ref<DrawingSurface> surface(new DrawingSurface());
    Ref<DrawSurface> const window = root->surface();
    root->runPending(CompImpl::layout);
    root->setSurface(surface);
    root->setClip(Region::create(Rect(0, 0, 81, 15)));
    root->paint(false);
    root->setSurface(window); // the application keeps its frames
    ASSERT_FALSE(surface->drawn.empty());
    EXPECT_EQ(surface->drawn.front(), "fill 0,0-81,15 #ffffe1");
    EXPECT_EQ(surface->drawn.back(), "text 'Copies the disk' 0,0 #000000");
    runAt(3000); // shown once only
    EXPECT_EQ(shownTips().size(), 1u);
    pointer(MouseEv::left);
    EXPECT_TRUE(shownTips().empty());

    // A new enter waits a new second.
    s_now = 5000;
    pointer(MouseEv::entered);
    runAt(5999);
    EXPECT_TRUE(shownTips().empty());
    runAt(6000);
    EXPECT_EQ(shownTips().size(), 1u);
}

TEST_F(ToolTipTest, LeavingOrPressingWithinTheSecondShowsNothing)
{
    pointer(MouseEv::entered);
    runAt(900);
    pointer(MouseEv::left);
    runAt(5000);
    EXPECT_TRUE(shownTips().empty());

    pointer(MouseEv::entered);
    runAt(5500);
    pointer(MouseEv::press);
    runAt(9000);
    EXPECT_TRUE(shownTips().empty());
    pointer(MouseEv::left);
    pointer(MouseEv::entered);
    runAt(10000);
    EXPECT_EQ(shownTips().size(), 1u);
    // A press while shown leaves it.
    pointer(MouseEv::press);
    EXPECT_EQ(shownTips().size(), 1u);
}

// Screen 640 x 480: the box opens 17 pixels below the pointer at its x, or is
// moved back against the right and bottom edges.
TEST_F(ToolTipTest, StaysOnTheScreenAtItsEdges)
{
    struct Case {
        Point pointer;
        bool againstRight, againstBottom;
    };
    Case const cases[] = {
        { Point(300, 200), false, false },
        { Point(639, 200), true, false },
        { Point(300, 479), false, true },
        { Point(639, 479), true, true },
    };
    for (Case const& c : cases) {
        pointerTo(c.pointer.x, c.pointer.y);
        s_now += 10;
        pointer(MouseEv::entered);
        runAt(s_now + 1000);
        std::vector<Ref<Frame>> const tips = shownTips();
        ASSERT_EQ(tips.size(), 1u);
        // The text (76 x 10 in the test font) with 3 pixels all round.
        Dim const size = tips[0]->size();
        EXPECT_EQ(size.width, 82u);
        EXPECT_EQ(size.height, 16u);
        Point const at = tips[0]->pos();
        EXPECT_EQ(at.x, c.againstRight ? 640 - int32_t(size.width) : c.pointer.x) << c.pointer.x;
        EXPECT_EQ(at.y, c.againstBottom ? 480 - int32_t(size.height) : c.pointer.y + 17) << c.pointer.y;
        pointer(MouseEv::left);
    }
}

}
