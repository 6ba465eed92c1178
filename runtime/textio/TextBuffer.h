#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Collects characters in a heap block that doubles as it fills, for texts of
// unknown length (words and lines read from a stream). Internal to ostextio.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(TextBuffer const&) = delete;
    TextBuffer& operator=(TextBuffer const&) = delete;

    // False when memory is short; the character is then lost.
    bool append(char character);
    uint32_t length() const { return m_length; }
    // The collected characters as a new String (up to the first 0 byte, as every
    // String made from characters); empty Ref when memory is short.
    Ref<String> toString() const;

private:
    char* m_data = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
};
