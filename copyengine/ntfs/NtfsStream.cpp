#include "copyengine/ntfs/NtfsStream.h"

NtfsStream::~NtfsStream() = default;

uint64_t NtfsStream::seek(uint64_t position)
{
    uint64_t const end = size();
    m_position = position < end ? position : end;
    return m_position;
}

uint64_t NtfsStream::position()
{
    return m_position;
}

uint32_t NtfsStream::remaining(uint32_t count)
{
    uint64_t const end = size();
    if (m_position >= end)
        return 0;
    return end - m_position < count ? uint32_t(end - m_position) : count;
}

KORVANE_REFCOUNT_FORWARD(NtfsStream, InStrm);
