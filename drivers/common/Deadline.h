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

constexpr uint32_t MicrosecondsPerMillisecond = 1000;

// The time a chip layer's wait on a chip bit may take, whatever its count of polls
// (a bound of 400000 polls 5 microseconds apart is meant as about 2 seconds).
constexpr uint32_t ChipWaitMs = 2000;

// A hardware wait's bound: a count of polls and a span of the clock, whichever
// runs out first. The clock is first read at the second poll, so a wait that
// ends at its first or second look costs no call, and then at every
// clockEvery-th poll: a poll is a register read, the clock a kernel call.
//
//     PollLimit limit(pollMax);
//     while (!done() && limit.another())
//         delay();
class PollLimit {
public:
    static constexpr uint32_t clockEvery = 16;

    explicit PollLimit(uint32_t polls, uint32_t milliseconds = ChipWaitMs)
        : m_polls(polls)
        , m_length(milliseconds)
    {
    }

    // Counts one more poll; false once the polls or the time are spent.
    bool another()
    {
        if (m_polls == 0)
            return false;
        --m_polls;
        ++m_made;
        if (m_made == 1)
            return true;
        if (m_made == 2) {
            m_start = Sys::info(SysInfo::ticks);
            return true;
        }
        if ((m_made - 2) % clockEvery != 0)
            return true;
        if (Sys::info(SysInfo::ticks) - m_start < m_length)
            return true;
        m_polls = 0;
        return false;
    }

private:
    uint32_t m_polls;
    uint32_t m_length;
    uint32_t m_made = 0;
    uint32_t m_start = 0;
};
