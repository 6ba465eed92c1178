/*
 * Cuts pieces off the front of m_rest, which shrinks with every call until it is released.
 */
#include "runtime/services/StringSplitter.h"

StringSplitter::StringSplitter(Ref<String> text)
    : m_rest(text)
{
}

Ref<String> StringSplitter::next(char separator)
{
    if (!m_rest || m_rest->isEmpty())
        return Ref<String>();
    uint32_t const length = m_rest->length();
    uint32_t const at = m_rest->find(separator, 0);
    if (at >= length) {
        Ref<String> whole = m_rest;
        m_rest.release();
        return whole;
    }
    Ref<String> piece = m_rest->sub(0, at);
    // For "abc\n" nothing remains after the separator, so the next call hands out no further
    // piece.
    m_rest = m_rest->sub(at + 1);
    return piece;
}
