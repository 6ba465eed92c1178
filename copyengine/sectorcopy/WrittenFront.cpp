#include "copyengine/sectorcopy/WrittenFront.h"

#include "runtime/Assert.h"

namespace {
constexpr uint32_t noChunk = 0xFFFFFFFFu;
}

WrittenFront::WrittenFront()
    : m_lock(Mon::create())
    , m_partStart(noChunk)
{
    KORVANE_ASSERT(m_lock);
}

void WrittenFront::reset()
{
    Mon::Hold held(*m_lock);
    m_end = 0;
    m_partStart = noChunk;
    m_partPrefix = 0;
    m_aheadCount = 0;
}

void WrittenFront::record(uint32_t start, uint32_t count, uint32_t prefix)
{
    KORVANE_ASSERT(prefix <= count);
    Mon::Hold held(*m_lock);
    if (prefix < count) {
        if (start < m_partStart) {
            m_partStart = start;
            m_partPrefix = prefix;
        }
        return;
    }
    if (start != m_end) {
        holdAhead(start, count);
        return;
    }
    m_end = start + count;
    advance();
}

void WrittenFront::holdAhead(uint32_t start, uint32_t count)
{
    uint32_t const end = start + count;
    for (uint32_t i = 0; i < m_aheadCount; ++i) {
        Chunk& run = m_ahead[i];
        if (run.start + run.count == start) {
            run.count += count;
        } else if (end == run.start) {
            run.start = start;
            run.count += count;
        } else {
            continue;
        }
        // The chunk may close the gap to the next run as well.
        for (uint32_t j = 0; j < m_aheadCount; ++j) {
            if (j == i || m_ahead[j].start != run.start + run.count)
                continue;
            run.count += m_ahead[j].count;
            m_ahead[j] = m_ahead[--m_aheadCount];
            break;
        }
        return;
    }
    // With no room the chunk is not held, and the front stays below it (never
    // past a block not written).
    if (m_aheadCount < pendingChunks)
        m_ahead[m_aheadCount++] = Chunk { start, count };
}

void WrittenFront::advance()
{
    for (bool moved = true; moved;) {
        moved = false;
        for (uint32_t i = 0; i < m_aheadCount; ++i) {
            if (m_ahead[i].start != m_end)
                continue;
            m_end = m_ahead[i].start + m_ahead[i].count;
            m_ahead[i] = m_ahead[--m_aheadCount];
            moved = true;
            break;
        }
    }
}

uint32_t WrittenFront::end() const
{
    Mon::Hold held(*m_lock);
    // The front never passes a chunk written in part; it ends inside one it reached.
    return m_partStart == m_end ? m_end + m_partPrefix : m_end;
}
