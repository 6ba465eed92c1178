#pragma once

#include <cstdint>

// The creation date of an image as its header stores it (7 bytes: day, month,
// u16 year, hour, minute, second).
struct ImageDate {
    static constexpr uint32_t storedSize = 7;

    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;

    void encode(uint8_t* bytes) const;
    static ImageDate decode(uint8_t const* bytes);
};
