/*
 * Stores one mask character, which copies take over, and returns it without looking at the
 * character passed in.
 */
#include "gui/widgets/PWFilter.h"

PWFilter::PWFilter(char mask)
    : m_mask(mask)
{
}

PWFilter::PWFilter(PWFilter const& other)
    : Object(other)
    , m_mask(other.m_mask)
{
}

PWFilter& PWFilter::operator=(PWFilter const& other)
{
    Object::operator=(other);
    m_mask = other.m_mask;
    return *this;
}

PWFilter::~PWFilter() = default;

char PWFilter::filter(char)
{
    return m_mask;
}
