#pragma once

#include <cstdint>

// The one digit writer behind the printer and StrConv::str: digits 0-9 and A-F,
// no prefix, grouped on request. Internal to ostextio.
namespace NumberText {

// Enough for 64 binary digits with a separator between every two of them.
constexpr uint32_t maxDigitText = 127;

// Writes the digits of value in radix (2 to 16) backwards so that they end just
// before `end`, with `separator` before every further group of groupSize digits
// (no grouping for 0). At least one digit. Answers the number of characters.
uint32_t writeDigits(uint64_t value, uint32_t radix, uint32_t groupSize, char separator, char* end);

inline bool isRadix(uint32_t radix)
{
    return radix >= 2 && radix <= 16;
}

}
