#pragma once

// The timing part of copybench's line: what the CPU copied during the copy, the
// host's ticks at its start and end, and its time.
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/StrConv.h"

#include <cstdint>

namespace CopyBench {

// The decimal digits of a 64-bit value.
inline Ref<String> decimal(uint64_t value)
{
    constexpr uint32_t groupDigits = 9;
    constexpr uint32_t group = 1000000000;
    if (value <= 0xFFFFFFFFu)
        return StrConv::str(uint32_t(value));
    Ref<String> text = decimal(value / group);
    Ref<String> const low = StrConv::str(uint32_t(value % group));
    if (!text || !low)
        return Ref<String>();
    for (uint32_t digits = low->length(); digits < groupDigits; ++digits)
        text = text->append('0');
    return text->append(low);
}

// Milliseconds as seconds with three decimals.
inline Ref<String> seconds(uint32_t milliseconds)
{
    uint32_t const fraction = milliseconds % 1000;
    Ref<String> text = StrConv::str(milliseconds / 1000)->append(".");
    if (fraction < 100)
        text = text->append("0");
    if (fraction < 10)
        text = text->append("0");
    return text->append(StrConv::str(fraction));
}

// The waits between two looks at a running copy: long while much is left, short
// near the end, so that the wait costs few calls and the end is seen in time.
constexpr uint32_t shortestPollMs = 1;
constexpr uint32_t longestPollMs = 100;
constexpr uint32_t pollsPerRemainder = 4;

// How long to wait before looking again: a quarter of the time the rest would take
// at the pace so far, or before any block is done (the set-up) a quarter of the
// time so far, within the bounds.
inline uint32_t nextPollMs(uint32_t total, uint32_t done, uint32_t elapsed)
{
    uint64_t rest = 0;
    if (done == 0)
        rest = elapsed / pollsPerRemainder;
    else if (done < total)
        rest = uint64_t(elapsed) * (total - done) / done / pollsPerRemainder;
    return rest < shortestPollMs ? shortestPollMs : rest > longestPollMs ? longestPollMs : uint32_t(rest);
}

// A run of a task: its ticks at the start and the end, and what the CPU copied
// ("-" where nothing counts it: off the host).
struct Timing {
    uint32_t began = 0;
    uint32_t ended = 0;
    uint64_t copied = 0;
    bool counted = true;

    uint32_t milliseconds() const { return ended - began; }
    Ref<String> text() const
    {
        return String::create(" cpu-copied ")
            ->append(counted ? decimal(copied) : String::create("-"))
            ->append(" from-tick ")
            ->append(StrConv::str(began))
            ->append(" to-tick ")
            ->append(StrConv::str(ended))
            ->append(" seconds ")
            ->append(seconds(milliseconds()));
    }
};

}
