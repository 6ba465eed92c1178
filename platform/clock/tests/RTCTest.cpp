#include "platform/clock/RTC.h"

#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

struct Stamp {
    uint32_t year, month, day, hour, minute, second;
};

Stamp readClock(RTC& clock)
{
    Stamp s {};
    clock.getDate(&s.year, &s.month, &s.day);
    clock.getTime(&s.hour, &s.minute, &s.second);
    return s;
}

// Answers the tick count and the host function lookups from the test's tables.
class ClockKernel {
public:
    ClockKernel()
        : m_kernel(FakeKernel::start())
    {
        m_kernel.reset();
        m_kernel.answer(KernelCall::sysInfo, [this](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] == 0)
                block.result = ticks;
            if (block.sysArgs[0] == 0x20010) {
                auto found = hostFunctions.find(reinterpret_cast<char const*>(block.sysArgs[1]));
                if (found != hostFunctions.end())
                    block.result = found->second;
            }
        });
    }
    ~ClockKernel() { m_kernel.reset(); }

    uint32_t ticks = 0;
    std::map<std::string, uint32_t> hostFunctions;

private:
    FakeKernel& m_kernel;
};

void hostDate(int32_t* year, int32_t* month, int32_t* day)
{
    *year = 2031;
    *month = 7;
    *day = 14;
}

void hostTime(int32_t* hour, int32_t* minute, int32_t* second)
{
    *hour = 23;
    *minute = 58;
    *second = 9;
}

}

TEST(RTCTest, WithoutHostClockCountsTheTimeSinceStartFrom2000)
{
    ClockKernel kernel;
    struct Case {
        uint32_t ticks;
        Stamp expected;
    };
    uint32_t const day = 86400000;
    Case const cases[] = {
        { 0, { 2000, 1, 1, 0, 0, 0 } },
        { 90061999, { 2000, 1, 2, 1, 1, 1 } },
        { 30 * day + 3599000, { 2000, 1, 31, 0, 59, 59 } },
        { 31 * day, { 2000, 2, 1, 0, 0, 0 } },
        { 0xFFFFFFFF, { 2000, 2, 19, 17, 2, 47 } }, // the last tick before the count wraps,
    };
    Ref<RTC> clock = RTC::create();
    ASSERT_TRUE(clock);
    for (Case const& c : cases) {
        kernel.ticks = c.ticks;
        Stamp const s = readClock(*clock);
        EXPECT_EQ(s.year, c.expected.year) << c.ticks;
        EXPECT_EQ(s.month, c.expected.month) << c.ticks;
        EXPECT_EQ(s.day, c.expected.day) << c.ticks;
        EXPECT_EQ(s.hour, c.expected.hour) << c.ticks;
        EXPECT_EQ(s.minute, c.expected.minute) << c.ticks;
        EXPECT_EQ(s.second, c.expected.second) << c.ticks;
    }
    EXPECT_EQ(clock->spare(), 0u);
}

TEST(RTCTest, TakesDateAndTimeFromTheHostFunctionsWhenOffered)
{
    ClockKernel kernel;
    kernel.ticks = 123456789;
    kernel.hostFunctions["w32getDate"] = uint32_t(reinterpret_cast<uintptr_t>(&hostDate));
    kernel.hostFunctions["w32getTime"] = uint32_t(reinterpret_cast<uintptr_t>(&hostTime));
    Ref<RTC> clock = RTC::create();
    ASSERT_TRUE(clock);
    Stamp const s = readClock(*clock);
    EXPECT_EQ(s.year, 2031u);
    EXPECT_EQ(s.month, 7u);
    EXPECT_EQ(s.day, 14u);
    EXPECT_EQ(s.hour, 23u);
    EXPECT_EQ(s.minute, 58u);
    EXPECT_EQ(s.second, 9u);
    // Null out-parameters are skipped.
    clock->getDate(nullptr, nullptr, nullptr);
    clock->getTime(nullptr, nullptr, nullptr);
}

namespace {
class FixedClock final : public RTC {
public:
    void getDate(uint32_t* year, uint32_t* month, uint32_t* day) override
    {
        *year = 1999;
        *month = 12;
        *day = 31;
    }
    uint32_t spare() override { return 0; }
    void getTime(uint32_t* hour, uint32_t* minute, uint32_t* second) override
    {
        *hour = 1;
        *minute = 2;
        *second = 3;
    }
};
Ref<RTC> makeFixedClock()
{
    return Ref<RTC>(new FixedClock());
}
}

TEST(RTCTest, AnInstalledFactoryReplacesThePlatformClockUntilRemoved)
{
    ClockKernel kernel;
    EXPECT_EQ(RTC::setFactory(&makeFixedClock), nullptr);
    EXPECT_EQ(readClock(*RTC::create()).year, 1999u);
    EXPECT_EQ(RTC::setFactory(nullptr), &makeFixedClock);
    EXPECT_EQ(readClock(*RTC::create()).year, 2000u);
}
