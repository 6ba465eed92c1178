/*
 * Moves fixed-size records from put to take and tryTake through a ring, where a semaphore counts
 * the records and a mutex guards positions and bytes. Each successful wait entitles its caller to
 * one record, which takeLocked copies out.
 */
#include "hostkernel/display/InputRing.h"

#include "hostkernel/posix/HostSemaphore.h"

#include <cassert>
#include <cstring>

namespace HostKernel {

InputRing* InputRing::create(uint32_t recordSize)
{
    uint32_t const semaphore = recordSize ? hostSemCreate(0) : 0;
    return semaphore ? new InputRing(recordSize, semaphore) : nullptr;
}

InputRing::InputRing(uint32_t recordSize, uint32_t semaphore)
    : m_recordSize(recordSize)
    , m_semaphore(semaphore)
    , m_records(size_t(recordSize) * capacity)
{
}

InputRing::~InputRing()
{
    hostSemClose(m_semaphore);
}

bool InputRing::put(void const* record)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_unread == capacity)
            return false;
        std::memcpy(&m_records[size_t(m_put) * m_recordSize], record, m_recordSize);
        // Slot 999 is followed by slot 0.
        m_put = m_put + 1 == capacity ? 0 : m_put + 1;
        ++m_unread;
    }
    // Signalled only after the record is stored and counted, so that a woken reader finds it.
    hostSemSignal(m_semaphore);
    return true;
}

void InputRing::take(void* record)
{
    // A wait that fails took no count, so it is repeated until one succeeds.
    while (!hostSemWait(m_semaphore, 0xFFFFFFFF)) {}
    std::lock_guard<std::mutex> hold(m_lock);
    takeLocked(record);
}

bool InputRing::tryTake(void* record)
{
    if (!hostSemWait(m_semaphore, 0))
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    takeLocked(record);
    return true;
}

void InputRing::takeLocked(void* record)
{
    // Every taken count stands for one stored record.
    assert(m_unread > 0);
    std::memcpy(record, &m_records[size_t(m_get) * m_recordSize], m_recordSize);
    m_get = m_get + 1 == capacity ? 0 : m_get + 1;
    --m_unread;
}

uint32_t InputRing::unread() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_unread;
}

}
