#pragma once

#include "copyengine/CopyengineApi.h"

#include <cstdint>

class RTC;

// The bytes of FAT directory entries and the names they carry: 32-byte short
// entries (8.3 name, attribute, dates, first cluster, size) and long-name
// entries (13 UCS-2 characters each, a sequence byte and the checksum of their
// short entry). Names handed in by callers are byte strings; a long-name
// character is the byte widened to 16 bits (Latin-1), and reads back as its low
// byte.
class COPYENGINE_API FatNames {
public:
    static constexpr uint32_t entryBytes = 32;
    static constexpr uint32_t shortNameBytes = 11;
    static constexpr uint32_t charsPerLongEntry = 13;
    static constexpr uint32_t maxNameLength = 255;
    static constexpr uint32_t maxLongEntries = (maxNameLength + charsPerLongEntry - 1) / charsPerLongEntry;
    // Longest short name as text: 8 + "." + 3.
    static constexpr uint32_t maxShortLength = 12;

    // First bytes.
    static constexpr uint8_t endMarker = 0x00;
    static constexpr uint8_t deletedMarker = 0xE5;
    static constexpr uint8_t escapedE5 = 0x05;
    static constexpr uint8_t lastLongEntry = 0x40;

    // Attribute bits and the offsets of the fields.
    static constexpr uint8_t readOnly = 0x01;
    static constexpr uint8_t hidden = 0x02;
    static constexpr uint8_t system = 0x04;
    static constexpr uint8_t volumeLabel = 0x08;
    static constexpr uint8_t directory = 0x10;
    static constexpr uint8_t longNameAttribute = 0x0F;
    static constexpr uint32_t attributeOffset = 11;
    static constexpr uint32_t checksumOffset = 13;
    static constexpr uint32_t fineTimeOffset = 13;
    static constexpr uint32_t createTimeOffset = 14;
    static constexpr uint32_t createDateOffset = 16;
    static constexpr uint32_t accessDateOffset = 18;
    static constexpr uint32_t clusterHighOffset = 20;
    static constexpr uint32_t writeTimeOffset = 22;
    static constexpr uint32_t writeDateOffset = 24;
    static constexpr uint32_t clusterLowOffset = 26;
    static constexpr uint32_t sizeOffset = 28;

    static bool isFree(uint8_t const* entry) { return entry[0] == endMarker || entry[0] == deletedMarker; }
    static bool isLongEntry(uint8_t const* entry) { return (entry[attributeOffset] & 0x3F) == longNameAttribute; }

    // The checksum that a short entry's long-name entries carry.
    static uint8_t checksum(uint8_t const* shortName);

    // The name of a short entry ("BASE.EXT", or the label up to its first blank);
    // its length, at most 12.
    static uint32_t shortEntryName(uint8_t const* entry, char* out);
    // The characters of a long-name entry up to its terminating 0 (low bytes);
    // their count, at most 13. *ended tells that the terminator was met.
    static uint32_t longEntryChars(uint8_t const* entry, char* out, bool* ended);
    // Fills a long-name entry with characters [13(k-1), 13k) of the name.
    static void fillLongEntry(uint8_t* entry, char const* name, uint32_t length, uint32_t k, bool last,
                              uint8_t checksum);

    // A name a caller may give to an item: 1 to 255 bytes, no control character,
    // none of " * / : < > ? \ |, neither "." nor "..", no blank or dot at its end.
    static bool isLegalName(char const* name, uint32_t length);

    // The short name a long name starts from (upper case, leading blanks and dots
    // dropped, blanks dropped, unknown characters made '_'): its length; *changed
    // tells that a character was replaced. The name must be legal.
    static uint32_t shortNameBasis(char const* name, uint32_t length, char* out, bool* changed);
    // The basis with the numeric tail i ("BASE~i.EXT"); its length.
    static uint32_t numberedShortName(char const* basis, uint32_t length, uint32_t i, char* out);
    // The 11 bytes of a short entry's name field for a short name.
    static void shortNameField(char const* shortName, uint32_t length, uint8_t* field);

    // The date ((year - 1980) << 9 | month << 5 | day; years before 1980 count
    // as 1980) and time (hour << 11 | minute << 5 | second / 2) of an entry, read
    // from the clock; 1 January 1980, 00:00:00 without one.
    static void stamp(RTC* clock, uint16_t* date, uint16_t* time);
};
