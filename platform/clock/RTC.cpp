#include "platform/clock/RTC.h"

#include "platform/hostcall/HostFunction.h"
#include "runtime/Sys.h"

#include <cstdint>

namespace {

RTC::Factory installedFactory = nullptr;

bool isLeapYear(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The clock of the platform: the host's local date and time where the host
// offers them, else the time since start counted from 1 January 2000, 00:00:00.
class PlatformClock final : public RTC {
public:
    void getDate(uint32_t* year, uint32_t* month, uint32_t* day) override
    {
        if (auto const hostDate = HostCall::hostFunction<HostCall::DateTime>("w32getDate")) {
            int32_t values[3] = {};
            hostDate(&values[0], &values[1], &values[2]);
            store(year, month, day, values);
            return;
        }
        uint32_t days = Sys::info(SysInfo::ticks) / millisecondsPerDay;
        uint32_t y = epochYear;
        while (days >= (isLeapYear(y) ? 366u : 365u)) {
            days -= isLeapYear(y) ? 366 : 365;
            ++y;
        }
        uint32_t m = 1;
        while (days >= daysInMonth(y, m)) {
            days -= daysInMonth(y, m);
            ++m;
        }
        put(year, y);
        put(month, m);
        put(day, days + 1);
    }

    uint32_t spare() override { return 0; }

    void getTime(uint32_t* hour, uint32_t* minute, uint32_t* second) override
    {
        if (auto const hostTime = HostCall::hostFunction<HostCall::DateTime>("w32getTime")) {
            int32_t values[3] = {};
            hostTime(&values[0], &values[1], &values[2]);
            store(hour, minute, second, values);
            return;
        }
        uint32_t const seconds = Sys::info(SysInfo::ticks) % millisecondsPerDay / 1000;
        put(hour, seconds / 3600);
        put(minute, seconds / 60 % 60);
        put(second, seconds % 60);
    }

private:
    static constexpr uint32_t millisecondsPerDay = 86400000;
    static constexpr uint32_t epochYear = 2000;

    static uint32_t daysInMonth(uint32_t year, uint32_t month)
    {
        constexpr uint8_t days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        return days[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    }

    static void put(uint32_t* out, uint32_t value)
    {
        if (out)
            *out = value;
    }

    static void store(uint32_t* a, uint32_t* b, uint32_t* c, int32_t const values[3])
    {
        put(a, uint32_t(values[0]));
        put(b, uint32_t(values[1]));
        put(c, uint32_t(values[2]));
    }
};

}

RTC::~RTC() = default;

Ref<RTC> RTC::create()
{
    if (installedFactory)
        return installedFactory();
    return Ref<RTC>(new PlatformClock());
}

RTC::Factory RTC::setFactory(Factory factory)
{
    Factory const previous = installedFactory;
    installedFactory = factory;
    return previous;
}
