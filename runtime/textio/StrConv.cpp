/*
 * Turns text into 32-bit numbers and back. The num overloads take the radix from the caller or
 * from a prefix and pass a start position to parseUnsigned or parseSigned, which share
 * parseMagnitude for digits and range. str goes the other way through NumberText.
 */
#include "runtime/textio/StrConv.h"

#include "runtime/textio/NumberText.h"

namespace {

// The value of a digit character, or 16 for anything else.
uint32_t digitValue(char character)
{
    if (character >= '0' && character <= '9')
        return uint32_t(character - '0');
    if (character >= 'a' && character <= 'f')
        return uint32_t(character - 'a' + 10);
    if (character >= 'A' && character <= 'F')
        return uint32_t(character - 'A' + 10);
    // No radix is above 16, so the digit >= radix test in parseMagnitude rejects this value.
    return 16;
}

// Digits from `start` to the end, as a magnitude of at most `limit`.
bool parseMagnitude(String* text, uint32_t start, uint32_t radix, uint32_t limit, uint32_t* magnitude)
{
    uint32_t value = 0;
    uint32_t length = text->length();
    for (uint32_t i = start; i < length; ++i) {
        uint32_t digit = digitValue(text->at(i));
        // Dividing first keeps the multiplication from wrapping. For limit 4294967295 in radix 10,
        // a value of 429496729 may still grow to 4294967290, and the next check then admits a last
        // digit of at most 5.
        if (digit >= radix || value > limit / radix)
            return false;
        value *= radix;
        if (digit > limit - value)
            return false;
        value += digit;
    }
    *magnitude = value;
    return true;
}

// Radix and start of the digits as a prefix chooses them.
uint32_t prefixRadix(String* text, uint32_t* start)
{
    *start = 0;
    if (text->length() < 2 || text->at(0) != '0')
        return 10;
    char marker = text->at(1);
    uint32_t radix = 10;
    if (marker == 'x' || marker == 'X')
        radix = 16;
    else if (marker == 'o' || marker == 'O')
        radix = 8;
    else if (marker == 'b' || marker == 'B')
        radix = 2;
    // Any other second character leaves the start at 0, so "012" is decimal 12.
    if (radix != 10)
        *start = 2;
    return radix;
}

bool parseUnsigned(String* text, uint32_t start, uint32_t radix, uint32_t* value)
{
    if (!text || !NumberText::isRadix(radix))
        return false;
    return parseMagnitude(text, start, radix, 0xFFFFFFFFu, value);
}

bool parseSigned(String* text, uint32_t start, uint32_t radix, int32_t* value)
{
    if (!text || !NumberText::isRadix(radix))
        return false;
    // The sign is looked for behind a prefix: "0x-5" gives -5, while "-0x5" counts as decimal and
    // fails at the x.
    bool negative = text->at(start) == '-' && start < text->length();
    uint32_t magnitude;
    // The negative limit is one larger so that "-2147483648" fits: 0u - 0x80000000 is again
    // 0x80000000, the bits of the smallest int32_t.
    if (!parseMagnitude(text, negative ? start + 1 : start, radix, negative ? 0x80000000u : 0x7FFFFFFFu, &magnitude))
        return false;
    *value = negative ? int32_t(0u - magnitude) : int32_t(magnitude);
    return true;
}

}

bool StrConv::num(Ref<String> text, uint32_t* value, uint32_t radix)
{
    return parseUnsigned(text.get(), 0, radix, value);
}

bool StrConv::num(Ref<String> text, uint32_t* value)
{
    if (!text)
        return false;
    uint32_t start;
    uint32_t radix = prefixRadix(text.get(), &start);
    return parseUnsigned(text.get(), start, radix, value);
}

bool StrConv::num(Ref<String> text, int32_t* value, uint32_t radix)
{
    return parseSigned(text.get(), 0, radix, value);
}

bool StrConv::num(Ref<String> text, int32_t* value)
{
    if (!text)
        return false;
    uint32_t start;
    uint32_t radix = prefixRadix(text.get(), &start);
    return parseSigned(text.get(), start, radix, value);
}

Ref<String> StrConv::str(uint32_t value)
{
    return str(value, 10);
}

Ref<String> StrConv::str(uint32_t value, uint32_t radix)
{
    if (!NumberText::isRadix(radix))
        return Ref<String>();
    char digits[NumberText::maxDigitText];
    char* end = digits + sizeof digits;
    uint32_t count = NumberText::writeDigits(value, radix, 0, 0, end);
    // The digits are right-aligned in the buffer, so the text starts at end - count.
    return String::create(end - count, 0, count);
}
