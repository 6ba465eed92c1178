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

void NtfsStream::incRef() { InStrm::incRef(); }
void NtfsStream::decRef() { InStrm::decRef(); }
void NtfsStream::lockRef() { InStrm::lockRef(); }
void NtfsStream::unlockRef() { InStrm::unlockRef(); }
uint32_t NtfsStream::counterRef() { return InStrm::counterRef(); }
Ref<Object> NtfsStream::obj() { return InStrm::obj(); }
void NtfsStream::insWeakRef(WeakRefEntry* entry) { InStrm::insWeakRef(entry); }
void NtfsStream::delWeakRef(WeakRefEntry* entry) { InStrm::delWeakRef(entry); }
