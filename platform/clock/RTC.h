#pragma once

#include "platform/clock/OsclockApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The real-time clock: the local date (four-digit year, month 1-12, day 1-31)
// and time of day (hour, minute, second). Other images call these by slot, so
// their order is fixed.
class OSCLOCK_API RTC : public Object {
public:
    using Factory = Ref<RTC> (*)();

    // The platform's clock, or what the installed factory makes. Empty when no
    // memory can be had.
    static Ref<RTC> create();
    // Makes create() use the factory from now on (null: the platform's clock
    // again); answers the factory it replaces. Tests install fixed clocks.
    static Factory setFactory(Factory factory);

    ~RTC() override;

    virtual void getDate(uint32_t* year, uint32_t* month, uint32_t* day) = 0;
    // A slot whose use is the platform's own; answers 0.
    virtual uint32_t spare() = 0;
    virtual void getTime(uint32_t* hour, uint32_t* minute, uint32_t* second) = 0;

protected:
    RTC() = default;
};
