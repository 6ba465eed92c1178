/*
 * Keeps one error code, 0 from the start, until setError replaces it.
 */
#include "runtime/ErrorHolder.h"

ErrorHolder::ErrorHolder()
    : m_error(0)
{
}

ErrorHolder::~ErrorHolder() = default;

uint32_t ErrorHolder::error()
{
    return m_error;
}

void ErrorHolder::setError(uint32_t code)
{
    m_error = code;
}
