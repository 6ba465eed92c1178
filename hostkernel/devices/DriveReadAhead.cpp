/*
 * Reads ahead of a caller that goes through a drive in equal steps, using background threads. The
 * caller asks take for each read and reports its progress to follow, which queues spans of
 * consecutive units once the reads form a run. Workers fill the spans through the reader function,
 * and take waits for the unit it needs and copies it out. Span states change only under m_mutex;
 * m_queued wakes the workers, m_finished those waiting for a read to end. A request that leaves
 * the run drops everything read ahead.
 */
#include "hostkernel/devices/DriveReadAhead.h"

#include "hostkernel/devices/HostCounters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace HostKernel {

namespace {
constexpr size_t memoryAlignment = 4096;
}

// A discarded span is not live, yet not free either: a thread may still be writing to its buffer,
// so it can be neither handed out nor reused.
bool DriveReadAhead::isLive(State state)
{
    return state == State::queued || state == State::reading || state == State::alone || state == State::read;
}

// One bit a unit: 3 units give binary 111. A full 32 is handled apart because shifting a 32-bit
// value by 32 is undefined.
uint32_t DriveReadAhead::Span::allUnits() const
{
    return units >= 32 ? ~0u : (1u << units) - 1;
}

DriveReadAhead::DriveReadAhead(Reader reader)
    : m_reader(std::move(reader))
    , m_spans(depth)
{
}

DriveReadAhead::~DriveReadAhead()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        dropLocked();
        m_quitting = true;
    }
    // The threads are joined before the buffers are freed, since a read under way still writes
    // into one.
    m_queued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    for (Span& span : m_spans)
        free(span.data);
}

// Returns the bytes copied, or notHeld when the caller must read for itself. Fewer than length
// means that the read ahead came up short at this unit.
size_t DriveReadAhead::take(uint64_t offset, size_t length, uint8_t* data)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Span* match = nullptr;
    uint32_t index = 0;
    bool anyLive = false;
    for (Span& span : m_spans) {
        if (!isLive(span.state))
            continue;
        anyLive = true;
        // Only a whole unit of the same size matches. With a span at 1000 and units of 100, a
        // request for 100 at 1200 is unit 2, while 1250 or a length of 200 finds nothing.
        if (span.unit != length || offset < span.offset || offset + length > span.end()
            || (offset - span.offset) % length != 0)
            continue;
        uint32_t const unit = uint32_t((offset - span.offset) / length);
        if (!(span.taken & (1u << unit))) {
            match = &span;
            index = unit;
        }
    }
    if (!anyLive)
        return notHeld; // nothing read ahead: the caller's reads may still become a run
    if (match) {
        uint32_t const bit = 1u << index;
        // A span still queued or being read keeps the caller waiting; one read unit by unit lets
        // it go as soon as its own unit is done.
        m_finished.wait(lock, [match, bit] {
            return match->state == State::read || (match->state == State::alone && (match->done & bit));
        });
        if (match->refused) {
            dropLocked();
            return notHeld;
        }
        passBefore(offset);
        size_t const moved = match->moved[index];
        // The threads no longer touch a unit whose read is done: the copy needs no lock.
        lock.unlock();
        memcpy(data, match->data + size_t(index) * length, moved);
        countCopiedBytes(moved);
        lock.lock();
        // Marked only after the copy: a span freed earlier could be queued again and overwritten
        // while the lock was open.
        match->taken |= bit;
        if (match->state == State::read && match->taken == match->allUnits())
            match->state = State::free;
        // Only a full unit continues the run. A short one opens a window from this offset to the
        // end of what was read ahead, inside which unmatched requests do not drop the spans.
        m_lastTaken = moved == length;
        if (moved < length) {
            m_failed = true;
            m_failedStart = offset;
        }
        return moved;
    }
    // The caller narrowing around a failure, inside what was read ahead.
    if (m_failed && offset >= m_failedStart && offset + length <= aheadEnd())
        return notHeld;
    dropLocked();
    return notHeld;
}

uint64_t DriveReadAhead::aheadEnd() const
{
    uint64_t end = 0;
    for (Span const& span : m_spans) {
        if (isLive(span.state) && span.end() > end)
            end = span.end();
    }
    return end;
}

// Gives up what lies before the offset, so follow can reuse those spans. An untouched span is
// freed at once, but one with a read in flight is only discarded, and its thread frees it later.
void DriveReadAhead::passBefore(uint64_t offset)
{
    for (Span& span : m_spans) {
        if (span.state == State::queued && span.end() <= offset) {
            span.state = State::free;
        } else if (span.state == State::reading && span.end() <= offset) {
            span.state = State::discarded;
        } else if (span.state == State::alone && span.end() <= offset) {
            span.state = span.inFlight ? State::discarded : State::free;
        } else if ((span.state == State::read || span.state == State::alone) && span.offset < offset) {
            // Marks the units that end at or before the offset: with a span at 1000, units of 100
            // and an offset of 1200, these are units 0 and 1. A span wholly passed gets all its
            // bits and is freed.
            for (uint32_t unit = 0; unit < span.units && span.offset + uint64_t(unit + 1) * span.unit <= offset; ++unit)
                span.taken |= 1u << unit;
            if (span.state == State::read && span.taken == span.allUnits())
                span.state = State::free;
        }
    }
}

// Reads count as a run when take served the last one in full, or when this one starts where the
// last ended and has the same length. The position is noted even when nothing is queued, so the
// next read can be compared with it.
void DriveReadAhead::follow(uint64_t offset, size_t length, uint64_t limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool const sequential = m_lastTaken || (offset == m_lastEnd && length == m_lastLength);
    m_lastTaken = false;
    m_lastEnd = offset + length;
    m_lastLength = length;
    if (!sequential || length < smallestUnit || length > largestUnit)
        return;
    // Past everything already read ahead, so no unit is read twice.
    uint64_t next = m_lastEnd;
    for (Span const& span : m_spans) {
        if (isLive(span.state) && span.end() > next)
            next = span.end();
    }
    uint32_t queued = 0;
    for (Span& span : m_spans) {
        if (next + length > limit)
            break;
        if (span.state != State::free)
            continue;
        // Near the limit a span is shortened to the whole units that still fit. The count must
        // stay within 32, because taken and done hold one bit a unit.
        uint64_t const fit = (limit - next) / length;
        uint32_t const units = uint32_t(fit < spanBytes / length ? fit : spanBytes / length);
        size_t const bytes = size_t(units) * length;
        // A buffer is kept from use to use and replaced only when too small. Pointer and capacity
        // are cleared first, so a failed allocation leaves a free span without a buffer.
        if (span.capacity < bytes) {
            free(span.data);
            span.data = nullptr;
            span.capacity = 0;
            void* memory = nullptr;
            if (posix_memalign(&memory, memoryAlignment, bytes) != 0)
                break;
            span.data = static_cast<uint8_t*>(memory);
            span.capacity = bytes;
        }
        span.offset = next;
        span.unit = length;
        span.units = units;
        span.taken = 0;
        span.done = 0;
        span.nextAlone = 0;
        span.inFlight = 0;
        span.refused = false;
        span.state = State::queued;
        next += bytes;
        ++queued;
    }
    if (!queued)
        return;
    // Started with the first run, so a caller that never reads in sequence costs no threads.
    while (m_threads.size() < depth)
        m_threads.emplace_back([this] { work(); });
    lock.unlock();
    // One thread a span: waking the others would only cost switches.
    for (uint32_t i = 0; i < queued; ++i)
        m_queued.notify_one();
}

// Returns only when no thread is inside the reader: dropLocked has turned spans with reads in
// flight into discarded ones, and the wait lasts until these are free.
void DriveReadAhead::drop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    dropLocked();
    m_finished.wait(lock, [this] {
        for (Span const& span : m_spans) {
            if (span.state == State::reading || span.state == State::discarded)
                return false;
        }
        return true;
    });
}

void DriveReadAhead::dropLocked()
{
    for (Span& span : m_spans) {
        if (span.state == State::reading || (span.state == State::alone && span.inFlight))
            span.state = State::discarded;
        else if (span.state != State::discarded)
            span.state = State::free;
    }
    // No usual read starts at this offset, so a new run must first be shown by two reads in
    // sequence.
    m_lastEnd = ~uint64_t(0);
    m_lastLength = 0;
    m_lastTaken = false;
    m_failed = false;
    m_failedStart = 0;
}

// Called after each single-unit read. A discarded span is freed by the last thread to leave it; a
// finished one becomes read, or free if every unit has already been taken or passed.
void DriveReadAhead::settleAlone(Span& span)
{
    if (span.state == State::discarded) {
        if (span.inFlight == 0)
            span.state = State::free;
    } else if (span.done == span.allUnits()) {
        span.state = span.taken == span.allUnits() ? State::free : State::read;
    }
}

void DriveReadAhead::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Span* next = nullptr;
        m_queued.wait(lock, [this, &next] {
            next = nullptr;
            // Units to read alone first: the caller may be waiting for one.
            for (Span& span : m_spans) {
                if (span.state == State::alone && span.nextAlone < span.units)
                    return bool(next = &span);
            }
            // Among queued spans the lowest offset goes first, as the caller will need it soonest.
            for (Span& span : m_spans) {
                if (span.state == State::queued && (!next || span.offset < next->offset))
                    next = &span;
            }
            return m_quitting || next;
        });
        if (m_quitting)
            return;
        Span& span = *next;
        uint8_t* const data = span.data;
        size_t const unit = span.unit;
        uint32_t const units = span.units;
        uint64_t const offset = span.offset;
        if (span.state == State::alone) {
            // The unit is claimed under the lock, so several threads can read different units of
            // one span at once.
            uint32_t const index = span.nextAlone++;
            ++span.inFlight;
            lock.unlock();
            size_t const got = m_reader(data + size_t(index) * unit, unit, offset + uint64_t(index) * unit);
            // errno is read before the lock is taken again, as later calls may change it.
            int const failure = got < unit ? errno : 0;
            lock.lock();
            --span.inFlight;
            span.moved[index] = got;
            // Done even if the read failed: moved holds the count, and a waiting take must wake to
            // return it.
            span.done |= 1u << index;
            span.refused = span.refused || failure == EINVAL;
            settleAlone(span);
            m_finished.notify_all();
            continue;
        }
        span.state = State::reading;
        lock.unlock();
        size_t const got = m_reader(data, unit * units, offset);
        int const failure = got < unit * units ? errno : 0;
        lock.lock();
        if (span.state == State::discarded) {
            span.state = State::free;
            m_finished.notify_all();
            continue;
        }
        // A part of a unit is not kept. With 4 units of 100 and 250 bytes read, units 0 and 1 are
        // done, and units 2 and 3 are read again alone.
        uint32_t const wholeUnits = uint32_t(got / unit);
        for (uint32_t i = 0; i < units; ++i)
            span.moved[i] = i < wholeUnits ? unit : 0;
        span.done = wholeUnits >= 32 ? ~0u : (1u << wholeUnits) - 1;
        span.refused = failure == EINVAL;
        // A refused span is marked wholly done so that a waiting take wakes, sees the refusal and
        // drops everything.
        if (wholeUnits == units || span.refused) {
            span.done = span.allUnits();
            span.state = State::read;
        } else {
            // Each unit from the one that failed on is read alone, as the caller would read it.
            span.state = State::alone;
            span.nextAlone = wholeUnits;
            m_queued.notify_all();
        }
        m_finished.notify_all();
    }
}

}
