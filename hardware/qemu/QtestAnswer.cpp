#include "hardware/qemu/QtestAnswer.h"

#include <cassert>
#include <cstring>

namespace HostKernel {

namespace {

constexpr char okWord[] = "OK";
constexpr size_t okLength = sizeof okWord - 1;
constexpr char valueLead[] = "OK 0x";
constexpr size_t valueLeadLength = sizeof valueLead - 1;
constexpr char interruptLead[] = "IRQ ";
constexpr size_t interruptLeadLength = sizeof interruptLead - 1;
constexpr char raiseLead[] = "IRQ raise ";
constexpr char lowerLead[] = "IRQ lower ";
constexpr size_t levelLeadLength = sizeof raiseLead - 1;
static_assert(sizeof raiseLead == sizeof lowerLead, "one length for both");

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t widthMask(uint32_t width)
{
    return width >= QtestAnswerWidth::dword ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

}

bool parseQtestAnswer(char const* text, size_t length, uint32_t width, uint32_t& value)
{
    assert(width == QtestAnswerWidth::none || width == QtestAnswerWidth::byte || width == QtestAnswerWidth::word
           || width == QtestAnswerWidth::dword);
    value = 0;
    if (!text)
        return false;
    if (width == QtestAnswerWidth::none)
        return length == okLength && std::memcmp(text, okWord, okLength) == 0;
    if (length <= valueLeadLength || std::memcmp(text, valueLead, valueLeadLength) != 0)
        return false;
    uint32_t const mask = widthMask(width);
    uint32_t read = 0;
    for (size_t i = valueLeadLength; i < length; ++i) {
        int const digit = hexDigit(text[i]);
        // Leading zeros are QEMU's padding; a digit past the width is a value out of range.
        if (digit < 0 || read > (mask >> 4))
            return false;
        read = read << 4 | uint32_t(digit);
    }
    assert(read <= mask);
    value = read;
    return true;
}

bool isQtestInterrupt(char const* text, size_t length)
{
    return text && length >= interruptLeadLength && std::memcmp(text, interruptLead, interruptLeadLength) == 0;
}

bool mayBeQtestInterrupt(char const* text, size_t length)
{
    if (!text)
        return false;
    size_t const compared = length < interruptLeadLength ? length : interruptLeadLength;
    return std::memcmp(text, interruptLead, compared) == 0;
}

bool parseQtestInterrupt(char const* text, size_t length, uint32_t lineCount, bool& raise, uint32_t& line)
{
    raise = false;
    line = 0;
    if (!text || length <= levelLeadLength)
        return false;
    bool const raised = std::memcmp(text, raiseLead, levelLeadLength) == 0;
    if (!raised && std::memcmp(text, lowerLead, levelLeadLength) != 0)
        return false;
    uint32_t number = 0;
    for (size_t i = levelLeadLength; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + uint32_t(text[i] - '0');
        if (number >= lineCount)
            return false;
    }
    raise = raised;
    line = number;
    return true;
}

}
