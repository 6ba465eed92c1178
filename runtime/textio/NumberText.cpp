#include "runtime/textio/NumberText.h"

namespace {
char const digitCharacters[] = "0123456789ABCDEF";
}

uint32_t NumberText::writeDigits(uint64_t value, uint32_t radix, uint32_t groupSize, char separator, char* end)
{
    char* position = end;
    uint32_t digitsInGroup = 0;
    do {
        if (groupSize != 0 && digitsInGroup == groupSize) {
            *--position = separator;
            digitsInGroup = 0;
        }
        uint32_t digit;
        // Values that fit 32 bits take the cheaper division.
        if (value <= 0xFFFFFFFFu) {
            uint32_t small = static_cast<uint32_t>(value);
            digit = small % radix;
            value = small / radix;
        } else {
            digit = static_cast<uint32_t>(value % radix);
            value /= radix;
        }
        *--position = digitCharacters[digit];
        ++digitsInGroup;
    } while (value != 0);
    return static_cast<uint32_t>(end - position);
}
