#include "app/wizard/LogoStrip.h"
#include "app/controller/RefreshTimer.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/TestClock.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t& s_now = TestClock::now();

class CountingTick : public Object, public ProgressTick {
public:
    void tick() override { ++ticks; }
    uint32_t ticks = 0;
};

class TimedApp : public ::testing::Test {
protected:
    ~TimedApp() override { stage.kernel.reset(); }

    // Lets the clock run on by steps of stepMs, running the timers due after each.
    void runFor(uint32_t steps, uint32_t stepMs)
    {
        for (uint32_t i = 0; i < steps; ++i) {
            s_now += stepMs;
            Scheduler::get()->runDue();
        }
    }

    WidgetWindow stage;
    TestClock clock { stage.kernel };
};

class LogoStripTest : public TimedApp {
protected:
    // A strip whose animation has frames drawn as images #10, #11, ...
    void build(uint32_t frameCount)
    {
        if (strip)
            stage.root->del(strip);
        Ref<ImageList> frames = ImageList::create();
        for (uint32_t i = 0; i < frameCount; ++i)
            frames->ins(i, Ref<Image>(new FakeImage(10 + i, Dim(8, 8))));
        logo = LogoStrip::create(stage.frame, Ref<Image>(new FakeImage(1, Dim(16, 8))), frames);
        ASSERT_TRUE(logo);
        strip = logo->comp();
        ASSERT_TRUE(strip);
        stage.place(strip, 0, 0, 24, 8);
        firstPaint = stage.paint();
    }
    // One tick of the 100 ms animation timer.
    void tick(uint32_t count = 1) { runFor(count, 100); }
    // The image the animation's field draws now ("#handle"), after a paint.
    std::string drawnFrame()
    {
        CompImpl::of(strip->child(1))->repaint();
        for (std::string const& line : stage.paint()) {
            if (line.rfind("image #", 0) == 0)
                return line.substr(6, line.find(' ', 6) - 6);
        }
        return "none";
    }

    Ref<LogoStrip> logo;
    Ref<Comp> strip;
    std::vector<std::string> firstPaint;
};

// The logo first, then the animation's frame 0.
TEST_F(LogoStripTest, ShowsTheLogoAndTheFirstFrameSideBySide)
{
    build(3);
    EXPECT_EQ(strip->count(), 2u);
    EXPECT_EQ(placeOf(strip->child(0)), "0,0 16x8");
    EXPECT_EQ(placeOf(strip->child(1)), "16,0 8x8");
    EXPECT_EQ(firstPaint,
              (std::vector<std::string> { "image #1 0,0-15,7 to 0,0-15,7", "image #10 0,0-7,7 to 0,0-7,7" }));
}

// Ticks counted from the start of the animation: a hold of 100 ticks on frame 0,
// frames 1 to n-1 one per tick, back to frame 0 with the next hold.
TEST_F(LogoStripTest, FramesFollowTheHoldAndAdvanceOnePerTick)
{
    struct Step {
        uint32_t frames;
        uint32_t ticks;
        uint32_t shown;
    };
    Step const steps[] = {
        { 3, 100, 0 }, { 3, 1, 1 },   { 3, 1, 2 },   { 3, 1, 0 },   { 3, 99, 0 },
        { 3, 1, 0 },   { 3, 1, 1 },   { 1, 100, 0 }, { 1, 1, 0 },   { 1, 100, 0 },
        { 1, 1, 0 },   { 2, 101, 1 }, { 2, 1, 0 },   { 2, 100, 0 }, { 2, 1, 1 },
    };
    uint32_t frames = 0;
    uint32_t at = 0;
    for (Step const& step : steps) {
        if (step.frames != frames) {
            frames = step.frames;
            at = 0;
            build(frames);
            logo->setAnimation(true);
        }
        tick(step.ticks);
        at += step.ticks;
        EXPECT_EQ(logo->frameShown(), step.shown) << frames << " frames, tick " << at;
    }
    EXPECT_EQ(drawnFrame(), "#11");
}

// Stopping shows frame 0 at once; starting again goes on with the frame after the
// one shown before the stop. A timer that never started changes nothing.
TEST_F(LogoStripTest, StoppingShowsFrameZeroAndStartingGoesOnWhereItStopped)
{
    build(4);
    tick(300);
    EXPECT_EQ(logo->frameShown(), 0u);

    logo->setAnimation(true);
    tick(102);
    EXPECT_EQ(logo->frameShown(), 2u);
    logo->setAnimation(false);
    EXPECT_EQ(logo->frameShown(), 0u);
    EXPECT_EQ(drawnFrame(), "#10");
    tick(50);
    EXPECT_EQ(logo->frameShown(), 0u);

    logo->setAnimation(true);
    tick();
    EXPECT_EQ(logo->frameShown(), 3u);
    EXPECT_EQ(drawnFrame(), "#13");
}

// A stop in the middle of the hold keeps the rest of it.
TEST_F(LogoStripTest, AStopDuringTheHoldKeepsTheRestOfIt)
{
    build(3);
    logo->setAnimation(true);
    tick(60);
    logo->setAnimation(false);
    tick(500);
    logo->setAnimation(true);
    tick(40);
    EXPECT_EQ(logo->frameShown(), 0u);
    tick();
    EXPECT_EQ(logo->frameShown(), 1u);
}

using RefreshTimerTest = TimedApp;

TEST_F(RefreshTimerTest, CallsItsTargetOncePerPeriodWhileStarted)
{
    Ref<CountingTick> target(new CountingTick());
    Ref<RefreshTimer> timer(new RefreshTimer(1000, Ref<ProgressTick>(target)));
    runFor(5, 1000);
    EXPECT_EQ(target->ticks, 0u) << "never started";
    timer->stop();
    runFor(2, 1000);
    EXPECT_EQ(target->ticks, 0u) << "stopped while stopped";

    timer->start();
    runFor(10, 250);
    EXPECT_EQ(target->ticks, 2u);
    runFor(3, 1000);
    EXPECT_EQ(target->ticks, 5u);
    timer->stop();
    runFor(5, 1000);
    EXPECT_EQ(target->ticks, 5u);
    timer->start();
    runFor(1, 1000);
    EXPECT_EQ(target->ticks, 6u);
    timer->stop();
}

}
