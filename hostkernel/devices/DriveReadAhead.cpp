#include "hostkernel/devices/DriveReadAhead.h"

#include <cstdlib>
#include <cstring>

namespace HostKernel {

namespace {
constexpr size_t memoryAlignment = 4096;
}

DriveReadAhead::DriveReadAhead(Reader reader)
    : m_reader(std::move(reader))
    , m_slots(depth)
{
}

DriveReadAhead::~DriveReadAhead()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        dropLocked();
        m_quitting = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    for (Slot& slot : m_slots)
        free(slot.data);
}

bool DriveReadAhead::take(uint64_t offset, size_t length, uint8_t* data)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot* match = nullptr;
    bool anyLive = false;
    for (Slot& slot : m_slots) {
        bool const live = slot.state == State::queued || slot.state == State::reading || slot.state == State::read
            || slot.state == State::failed;
        anyLive = anyLive || live;
        if (live && slot.offset == offset && slot.length == length)
            match = &slot;
    }
    if (!anyLive)
        return false; // nothing read ahead: the caller's reads may still become a run
    if (match) {
        m_changed.wait(lock, [match] { return match->state == State::read || match->state == State::failed; });
        if (match->state == State::read) {
            memcpy(data, match->data, length);
            match->state = State::free;
            return true;
        }
    }
    dropLocked();
    return false;
}

void DriveReadAhead::follow(uint64_t offset, size_t length, uint64_t limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool const sequential = offset == m_lastEnd && length == m_lastLength;
    m_lastEnd = offset + length;
    m_lastLength = length;
    if (!sequential || length < smallestUnit || length > largestUnit) {
        m_nextAhead = m_lastEnd;
        return;
    }
    if (m_nextAhead < m_lastEnd)
        m_nextAhead = m_lastEnd;
    bool queued = false;
    for (Slot& slot : m_slots) {
        if (m_nextAhead + length > limit)
            break;
        if (slot.state != State::free)
            continue;
        if (slot.capacity < length) {
            free(slot.data);
            slot.data = nullptr;
            slot.capacity = 0;
            void* memory = nullptr;
            if (posix_memalign(&memory, memoryAlignment, length) != 0)
                break;
            slot.data = static_cast<uint8_t*>(memory);
            slot.capacity = length;
        }
        slot.offset = m_nextAhead;
        slot.length = length;
        slot.state = State::queued;
        m_nextAhead += length;
        queued = true;
    }
    if (!queued)
        return;
    while (m_threads.size() < depth)
        m_threads.emplace_back([this] { work(); });
    lock.unlock();
    m_changed.notify_all();
}

void DriveReadAhead::drop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    dropLocked();
    m_changed.wait(lock, [this] {
        for (Slot const& slot : m_slots) {
            if (slot.state == State::reading || slot.state == State::discarded)
                return false;
        }
        return true;
    });
}

void DriveReadAhead::dropLocked()
{
    for (Slot& slot : m_slots) {
        if (slot.state == State::reading)
            slot.state = State::discarded;
        else if (slot.state != State::discarded)
            slot.state = State::free;
    }
    m_lastEnd = ~uint64_t(0);
    m_lastLength = 0;
    m_nextAhead = 0;
}

void DriveReadAhead::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Slot* next = nullptr;
        m_changed.wait(lock, [this, &next] {
            next = nullptr;
            for (Slot& slot : m_slots) {
                if (slot.state == State::queued && (!next || slot.offset < next->offset))
                    next = &slot;
            }
            return m_quitting || next;
        });
        if (m_quitting)
            return;
        next->state = State::reading;
        uint8_t* const data = next->data;
        size_t const length = next->length;
        uint64_t const offset = next->offset;
        lock.unlock();
        bool const whole = m_reader(data, length, offset);
        lock.lock();
        next->state = next->state == State::discarded ? State::free : whole ? State::read : State::failed;
        m_changed.notify_all();
    }
}

}
