#pragma once

#include "runtime/Sys.h"

#include <cstdint>

// The point in time a driver's wait or retry gives up, read from the system's
// millisecond tick. A count of polls is no bound on its own: a delay may sleep far
// longer than it asks for, so every loop that waits on hardware asks this as well.
class Deadline {
public:
    explicit Deadline(uint32_t milliseconds)
        : m_start(Sys::info(SysInfo::ticks))
        , m_length(milliseconds)
    {
    }

    uint32_t elapsed() const { return Sys::info(SysInfo::ticks) - m_start; }
    bool passed() const { return elapsed() >= m_length; }
    uint32_t remaining() const
    {
        uint32_t const spent = elapsed();
        return spent >= m_length ? 0 : m_length - spent;
    }

private:
    uint32_t m_start;
    uint32_t m_length;
};
