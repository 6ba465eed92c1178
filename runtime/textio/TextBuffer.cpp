/*
 * Collects characters in one heap block and copies them out as a String on request.
 */
#include "runtime/textio/TextBuffer.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {
constexpr uint32_t firstCapacity = 32;
}

TextBuffer::~TextBuffer()
{
    Heap::free(m_data);
}

bool TextBuffer::append(char character)
{
    if (m_length == m_capacity) {
        // Capacities run 32, 64 and so on up to 0x80000000; doubling that would wrap to 0.
        if (m_capacity > 0x7FFFFFFFu)
            return false;
        uint32_t capacity = m_capacity ? m_capacity * 2 : firstCapacity;
        auto* grown = static_cast<char*>(Heap::alloc(capacity));
        // The old block is still in place here, so a failed append keeps the earlier text.
        if (!grown)
            return false;
        Mem::copy(m_data, grown, m_length);
        Heap::free(m_data);
        m_data = grown;
        m_capacity = capacity;
    }
    m_data[m_length++] = character;
    return true;
}

Ref<String> TextBuffer::toString() const
{
    if (m_length == 0)
        return String::create();
    return String::create(m_data, 0, m_length);
}
