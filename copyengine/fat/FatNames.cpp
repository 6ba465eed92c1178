#include "copyengine/fat/FatNames.h"

#include "platform/clock/RTC.h"
#include "runtime/Mem.h"

namespace {

// Byte offsets of the 13 characters of a long-name entry.
constexpr uint8_t longCharOffsets[FatNames::charsPerLongEntry] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };

bool isShortNameChar(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    for (char const* allowed = ".$%-_@~`!(){}^#&"; *allowed; ++allowed) {
        if (c == *allowed)
            return true;
    }
    return false;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

uint32_t fieldText(uint8_t const* field, uint32_t size, char* out)
{
    uint32_t length = 0;
    while (length < size && field[length] != ' ') {
        out[length] = char(field[length]);
        ++length;
    }
    return length;
}

}

uint8_t FatNames::checksum(uint8_t const* shortName)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < shortNameBytes; ++i)
        sum = uint8_t(((sum >> 1) | (sum << 7)) + shortName[i]);
    return sum;
}

uint32_t FatNames::shortEntryName(uint8_t const* entry, char* out)
{
    uint8_t field[shortNameBytes];
    Mem::copy(entry, field, shortNameBytes);
    if (field[0] == escapedE5)
        field[0] = deletedMarker;
    if (entry[attributeOffset] == volumeLabel)
        return fieldText(field, shortNameBytes, out);
    uint32_t length = fieldText(field, 8, out);
    if (field[8] != ' ') {
        out[length++] = '.';
        length += fieldText(field + 8, 3, out + length);
    }
    return length;
}

uint32_t FatNames::longEntryChars(uint8_t const* entry, char* out, bool* ended)
{
    *ended = false;
    uint32_t count = 0;
    for (uint8_t offset : longCharOffsets) {
        uint32_t const value = entry[offset] | uint32_t(entry[offset + 1]) << 8;
        if (value == 0) {
            *ended = true;
            break;
        }
        out[count++] = char(entry[offset]);
    }
    return count;
}

void FatNames::fillLongEntry(uint8_t* entry, char const* name, uint32_t length, uint32_t k, bool last, uint8_t sum)
{
    Mem::fill8(entry, entryBytes, 0);
    entry[0] = uint8_t(k | (last ? lastLongEntry : 0));
    entry[attributeOffset] = longNameAttribute;
    entry[checksumOffset] = sum;
    uint32_t const start = (k - 1) * charsPerLongEntry;
    for (uint32_t i = 0; i < charsPerLongEntry; ++i) {
        uint32_t const at = start + i;
        uint32_t value = 0xFFFF;
        if (at < length)
            value = uint8_t(name[at]);
        else if (at == length)
            value = 0;
        entry[longCharOffsets[i]] = uint8_t(value);
        entry[longCharOffsets[i] + 1] = uint8_t(value >> 8);
    }
}

bool FatNames::isLegalName(char const* name, uint32_t length)
{
    if (length == 0 || length > maxNameLength)
        return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    if (name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t const c = uint8_t(name[i]);
        if (c < 0x20)
            return false;
        for (char const* banned = "\"*/:<>?\\|"; *banned; ++banned) {
            if (c == uint8_t(*banned))
                return false;
        }
    }
    return true;
}

uint32_t FatNames::shortNameBasis(char const* name, uint32_t length, char* out, bool* changed)
{
    *changed = false;
    // The kept characters, at most as many as the name has.
    char kept[maxNameLength];
    uint32_t keptLength = 0;
    uint32_t i = 0;
    while (i < length && (name[i] == ' ' || name[i] == '.'))
        ++i;
    for (; i < length && keptLength < maxNameLength; ++i) {
        char const c = upper(name[i]);
        if (c == ' ')
            continue;
        if (isShortNameChar(c)) {
            kept[keptLength++] = c;
        } else {
            kept[keptLength++] = '_';
            *changed = true;
        }
    }
    uint32_t firstDot = keptLength;
    int32_t lastDot = -1;
    for (uint32_t k = 0; k < keptLength; ++k) {
        if (kept[k] != '.')
            continue;
        if (firstDot == keptLength)
            firstDot = k;
        lastDot = int32_t(k);
    }
    uint32_t count = 0;
    for (uint32_t k = 0; k < firstDot && count < 8; ++k)
        out[count++] = kept[k];
    if (lastDot >= 0) {
        out[count++] = '.';
        for (uint32_t k = uint32_t(lastDot) + 1, taken = 0; k < keptLength && taken < 3; ++k, ++taken)
            out[count++] = kept[k];
    }
    return count;
}

uint32_t FatNames::numberedShortName(char const* basis, uint32_t length, uint32_t i, char* out)
{
    char digits[10];
    uint32_t digitCount = 0;
    do {
        digits[digitCount++] = char('0' + i % 10);
        i /= 10;
    } while (i != 0);
    uint32_t dot = 0;
    while (dot < length && basis[dot] != '.')
        ++dot;
    uint32_t keep = digitCount < 7 ? 7 - digitCount : 0;
    if (keep > dot)
        keep = dot;
    uint32_t count = 0;
    for (uint32_t k = 0; k < keep; ++k)
        out[count++] = basis[k];
    out[count++] = '~';
    while (digitCount > 0)
        out[count++] = digits[--digitCount];
    for (uint32_t k = dot; k < length && count < maxShortLength; ++k)
        out[count++] = basis[k];
    return count;
}

void FatNames::shortNameField(char const* shortName, uint32_t length, uint8_t* field)
{
    Mem::fill8(field, shortNameBytes, ' ');
    int32_t lastDot = -1;
    for (uint32_t k = 0; k < length; ++k) {
        if (shortName[k] == '.')
            lastDot = int32_t(k);
    }
    uint32_t const baseEnd = lastDot >= 0 ? uint32_t(lastDot) : length;
    for (uint32_t k = 0; k < baseEnd && k < 8; ++k)
        field[k] = uint8_t(shortName[k]);
    if (lastDot >= 0 && length - uint32_t(lastDot) - 1 <= 3) {
        for (uint32_t k = uint32_t(lastDot) + 1, at = 8; k < length; ++k, ++at)
            field[at] = uint8_t(shortName[k]);
    }
    if (field[0] == deletedMarker)
        field[0] = escapedE5;
}

void FatNames::stamp(RTC* clock, uint16_t* date, uint16_t* time)
{
    uint32_t year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (clock) {
        clock->getDate(&year, &month, &day);
        clock->getTime(&hour, &minute, &second);
    }
    uint32_t const years = year < 1980 ? 0 : year - 1980;
    *date = uint16_t((years & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
    *time = uint16_t((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | (second / 2 & 0x1F));
}
