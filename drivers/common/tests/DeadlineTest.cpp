// The bounds of a driver's wait on a scripted clock: the count of polls, the
// span of the clock, whichever ends first, and no clock read for a wait that
// ends at once.
#include "drivers/common/Deadline.h"
#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

class PollLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        kernel.answer(KernelCall::sysInfo, [this](KernelCallBlock& block) {
            block.result = block.sysArgs[0] == SysInfo::ticks ? now : 0;
            block.errorCode = 0;
        });
    }
    void TearDown() override { kernel.reset(); }

    // Polls a wait that never ends, the clock going on by `step` a poll, as the
    // module's delay sleeps; the polls made.
    uint32_t silentWait(PollLimit& limit, uint32_t step)
    {
        uint32_t polls = 0;
        while (limit.another()) {
            ++polls;
            now += step;
        }
        return polls;
    }

    FakeKernel& kernel = FakeKernel::start();
    uint32_t now = 1000;
};

TEST_F(PollLimitTest, TheClockIsReadFromTheSecondPollAndThenEvery16th)
{
    PollLimit limit(400000);
    EXPECT_TRUE(limit.another());
    EXPECT_EQ(kernel.countOf(KernelCall::sysInfo), 0u) << "a wait that ends at once reads no clock";
    EXPECT_TRUE(limit.another());
    EXPECT_EQ(kernel.countOf(KernelCall::sysInfo), 1u) << "the second poll starts the clock";
    for (uint32_t i = 0; i < 2 * PollLimit::clockEvery; ++i)
        EXPECT_TRUE(limit.another());
    EXPECT_EQ(kernel.countOf(KernelCall::sysInfo), 3u);
}

TEST_F(PollLimitTest, TheClockOrTheCountWhicheverEndsFirst)
{
    struct Case {
        char const* what;
        uint32_t polls;
        uint32_t milliseconds;
        uint32_t step; // ms a poll takes
        uint32_t start; // the tick at the start
        uint32_t made; // polls the limit allows
    } const cases[] = {
        // 400000 polls of a delay that sleeps 2 ms: about 2 seconds, not 800
        // (the clock is looked at every 16th poll from the second on).
        { "a delay sleeping 2 ms", 400000, ChipWaitMs, 2, 1000, 1009 },
        { "a delay sleeping 1 s", 400000, ChipWaitMs, 1000, 1000, 17 },
        { "the tick wraps around", 400000, ChipWaitMs, 2, 0xFFFFFF00u, 1009 },
        // A clock standing still (a test's fake kernel): the count ends the wait.
        { "a stopped clock", 4000, ChipWaitMs, 0, 1000, 4000 },
        { "a fast chip's count", 10, ChipWaitMs, 2, 1000, 10 },
        { "no polls at all", 0, ChipWaitMs, 2, 1000, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        now = c.start;
        PollLimit limit(c.polls, c.milliseconds);
        EXPECT_EQ(silentWait(limit, c.step), c.made);
        EXPECT_FALSE(limit.another()) << "spent stays spent";
    }
}

TEST_F(PollLimitTest, DeadlineCountsFromItsStart)
{
    now = 0xFFFFFFF0u;
    Deadline deadline(100);
    EXPECT_FALSE(deadline.passed());
    now += 99;
    EXPECT_EQ(deadline.remaining(), 1u);
    now += 1;
    EXPECT_TRUE(deadline.passed());
    EXPECT_EQ(deadline.remaining(), 0u);
}

}
