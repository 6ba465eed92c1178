#pragma once

// A fuzz target's input read front to back: each value or run of bytes is taken
// whole or not at all, so a target stops cleanly where the bytes end.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TestKit {

class FuzzInput {
public:
    FuzzInput(uint8_t const* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // Copies the next bytes to out; false, taking nothing, when fewer are left.
    bool take(void* out, size_t bytes)
    {
        if (m_size - m_at < bytes)
            return false;
        if (bytes)
            std::memcpy(out, m_data + m_at, bytes);
        m_at += bytes;
        return true;
    }

    // The next value in the machine's byte order.
    template <typename T> bool value(T& out) { return take(&out, sizeof out); }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}
