/*
 * Drives the scheduler by hand: a test sets the fake millisecond counter, calls runDue and
 * compares the log of name and time with an exact list. The fixture gives each timer a handler
 * that writes into that log, so the list shows both when a timer fired and in which order within
 * one pass.
 */
#include "gui/base/Scheduler.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
#include "gui/base/tests/TestClock.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The same variable the fake kernel answers from, so assigning to it moves the time the scheduler
// reads.
uint32_t& s_now = TestClock::now();

class Fired : public Object, public EventHdlr {
public:
    Fired(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(name)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<WinTimerEv> timerEv = WinTimerEv::cast(event);
        ASSERT_TRUE(timerEv);
        EXPECT_TRUE(timerEv->timer());
        m_log->push_back(m_name + "@" + std::to_string(s_now));
        if (then)
            then();
    }
    // Runs after the line is logged, still inside the scheduler's pass, so a test can change
    // timers mid-batch.
    std::function<void()> then;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

class TimerTest : public ::testing::Test {
protected:
    TimerTest() { scheduler = Scheduler::get(); }
    // The scheduler is not the fixture's own, so timers are stopped before their handlers and the
    // log go away.
    ~TimerTest() override
    {
        for (auto& timer : timers)
            timer->stop();
        kernel.reset();
    }

    Ref<WinTimer> timer(std::string name, uint32_t period, bool repeat)
    {
        Ref<WinTimer> made = WinTimer::create(period, repeat);
        Ref<Fired> handler(new Fired(&log, name));
        made->onTimer()->ins(handler);
        handlers.push_back(handler);
        timers.push_back(made);
        return made;
    }

    // Advances the clock and lets the main loop run what is due.
    void runAt(uint32_t time)
    {
        s_now = time;
        scheduler->runDue();
    }

    FakeKernel& kernel = FakeKernel::start();
    // Needs the kernel, so it is declared after it.
    TestClock clock { kernel };
    Scheduler* scheduler = nullptr;
    std::vector<std::string> log;
    std::vector<Ref<Fired>> handlers;
    std::vector<Ref<WinTimer>> timers;
};

TEST_F(TimerTest, RepeatingAndOneShotTimersFireOnTime)
{
    s_now = 1000;
    Ref<WinTimer> second = timer("second", 1000, true);
    Ref<WinTimer> once = timer("once", 3000, false);
    second->start();
    once->start();
    // At 4000 once comes first: it was armed for that time at 1000, second only when it fired at
    // 3000.
    for (uint32_t t = 1500; t <= 5000; t += 500)
        runAt(t);
    EXPECT_EQ(log,
              (std::vector<std::string> { "second@2000", "second@3000", "once@4000", "second@4000", "second@5000" }));
    // A fired one-shot timer stays running until stopped, then start re-arms it.
    EXPECT_TRUE(once->isRunning());
    // Starting a running timer does nothing. Armed here, once would be due at 8000 and be logged
    // after second, which was due at 6000.
    once->start();
    runAt(8000);
    EXPECT_EQ(log.back(), "second@8000");
    once->stop();
    once->start();
    runAt(11000);
    EXPECT_EQ(log.back(), "once@11000");
}

TEST_F(TimerTest, SameDueTimeFiresInStartOrder)
{
    s_now = 50;
    Ref<WinTimer> b = timer("b", 100, false);
    Ref<WinTimer> a = timer("a", 100, false);
    Ref<WinTimer> early = timer("early", 40, false);
    b->start();
    a->start();
    early->start();
    // Due times are 90 for early and 150 for the others, so early leads although it was started
    // last.
    runAt(150);
    EXPECT_EQ(log, (std::vector<std::string> { "early@150", "b@150", "a@150" }));
}

TEST_F(TimerTest, ALateRepeatingTimerFiresOncePerPass)
{
    s_now = 0;
    Ref<WinTimer> tick = timer("tick", 10, true);
    tick->start();
    // Five periods have passed but it fires once, and the next is due at 55 + 10 = 65, not at 60.
    runAt(55);
    runAt(60);
    runAt(65);
    EXPECT_EQ(log, (std::vector<std::string> { "tick@55", "tick@65" }));
}

TEST_F(TimerTest, TimerStoppedInTheSameBatchFiresOnceMore)
{
    s_now = 0;
    Ref<WinTimer> first = timer("first", 10, true);
    Ref<WinTimer> second = timer("second", 10, true);
    first->start();
    second->start();
    // Both timers are already in the batch when first stops second, so second is still heard at 10
    // but not at 20.
    handlers[0]->then = [&] { second->stop(); };
    runAt(10);
    runAt(20);
    EXPECT_EQ(log, (std::vector<std::string> { "first@10", "second@10", "first@20" }));
    EXPECT_FALSE(second->isRunning());
}

TEST_F(TimerTest, SetPeriodRestartsFromNow)
{
    s_now = 0;
    Ref<WinTimer> tick = timer("tick", 100, true);
    tick->start();
    s_now = 90;
    // The due time moves from 100 to 90 + 50 = 140.
    tick->setPeriod(50);
    EXPECT_EQ(tick->period(), 50u);
    runAt(100);
    runAt(140);
    EXPECT_EQ(log, (std::vector<std::string> { "tick@140" }));
}

TEST_F(TimerTest, CounterWrapNeitherStallsNorFloods)
{
    // Due times past the wrap of the 32-bit counter sort after earlier ones and are
    // not taken for already due.
    s_now = 0xFFFFFF00u;
    // near is due at 0xFFFFFF80; far wraps to 0xFFFFFF00 + 0x200 = 0x100, a smaller number but a
    // later time.
    Ref<WinTimer> near = timer("near", 0x80, false);
    Ref<WinTimer> far = timer("far", 0x200, false);
    far->start();
    near->start();
    runAt(0xFFFFFF10u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(scheduler->nextWait(), 0x70u);
    runAt(0xFFFFFF80u);
    // One millisecond before far is due, so nothing fires.
    runAt(0x000000FFu);
    runAt(0x00000100u);
    EXPECT_EQ(log, (std::vector<std::string> { "near@4294967168", "far@256" }));
    // Both one-shot timers have fired, so there is nothing left to wait for.
    EXPECT_EQ(scheduler->nextWait(), Scheduler::unlimited);
}

}
