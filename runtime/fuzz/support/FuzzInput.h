#pragma once

// A fuzz target's input read from the front in small pieces; past its end every
// read gives zeros, or nothing.

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
public:
    FuzzInput(uint8_t const* data, size_t size)
        : m_data(data)
        , m_left(size)
    {
    }

    bool more() const { return m_left > 0; }
    uint32_t byte() { return m_left ? (--m_left, *m_data++) : 0; }
    // A little-endian u32.
    uint32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= byte() << (8 * i);
        return value;
    }
    // Up to length bytes.
    std::string bytes(uint32_t length)
    {
        std::string taken;
        for (; length > 0 && m_left > 0; --length)
            taken += char(byte());
        return taken;
    }
    // n bytes into to, zeros past the end.
    void fill(uint8_t* to, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            to[i] = uint8_t(byte());
    }
    // A u8 length, then that many bytes.
    std::string piece() { return bytes(byte()); }

private:
    uint8_t const* m_data;
    size_t m_left;
};
