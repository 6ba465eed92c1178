#pragma once

// Request data built the way the graphics client sends it.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

class RequestBytes {
public:
    RequestBytes& word(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char(value >> (8 * i)));
        return *this;
    }
    RequestBytes& byte(uint8_t value)
    {
        bytes.push_back(char(value));
        return *this;
    }
    // The 76-byte record with the fields at their offsets.
    RequestBytes& record(std::initializer_list<std::pair<uint32_t, uint32_t>> fields)
    {
        uint32_t words[19] = {};
        for (auto const& field : fields)
            words[field.first / 4] = field.second;
        for (uint32_t w : words)
            word(w);
        return *this;
    }
    RequestBytes& point(int32_t x, int32_t y) { return word(uint32_t(x)).word(uint32_t(y)); }
    RequestBytes& rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        return word(uint32_t(left)).word(uint32_t(top)).word(uint32_t(right)).word(uint32_t(bottom));
    }
    // A region of separate rectangles, given in banded order.
    RequestBytes& region(std::initializer_list<std::initializer_list<int32_t>> rects)
    {
        word(uint32_t(rects.size()));
        for (auto const& r : rects)
            for (int32_t v : r)
                word(uint32_t(v));
        return *this;
    }
    RequestBytes& text(std::string const& value)
    {
        word(uint32_t(value.size()));
        bytes += value;
        return *this;
    }
    // A direct 32-bit format (red 16, green 8, blue 0) with a colour selector.
    RequestBytes& format32()
    {
        uint8_t block[33] = {};
        block[5] = 32;
        block[11] = 16, block[12] = 8, block[13] = 8, block[14] = 8, block[15] = 0, block[16] = 8;
        uint32_t const masks[3] = { 0xFF0000, 0xFF00, 0xFF };
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 4; ++b)
                block[21 + 4 * i + b] = uint8_t(masks[i] >> (8 * b));
        bytes.append(reinterpret_cast<char const*>(block), 33);
        return word(4);
    }
    // An indexed 8-bit format.
    RequestBytes& format8()
    {
        uint8_t block[33] = {};
        block[0] = 1;
        block[5] = 8;
        bytes.append(reinterpret_cast<char const*>(block), 33);
        return word(1);
    }

    std::string bytes;
};
