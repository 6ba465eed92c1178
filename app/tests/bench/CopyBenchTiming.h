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
