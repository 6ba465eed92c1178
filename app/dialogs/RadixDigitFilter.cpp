/*
 * Maps one typed character to the digit to keep, or to 0 when the radix has no such digit.
 */
#include "app/dialogs/RadixDigitFilter.h"

RadixDigitFilter::RadixDigitFilter(uint32_t radix)
    : m_radix(radix)
{
}

RadixDigitFilter::~RadixDigitFilter() = default;

char RadixDigitFilter::filter(char chr)
{
    if (chr >= '0' && chr <= '9')
        return uint32_t(chr - '0') < m_radix ? chr : 0;
    // With radix 16, 'c' is 12 and comes back as 'C'; with radix 10 it gives 0.
    if (chr >= 'a' && chr <= 'f')
        return uint32_t(chr - 'a' + 10) < m_radix ? char(chr - 0x20) : 0;
    if (chr >= 'A' && chr <= 'F')
        return uint32_t(chr - 'A' + 10) < m_radix ? chr : 0;
    return 0;
}
