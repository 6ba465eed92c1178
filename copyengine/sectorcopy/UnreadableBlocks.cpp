#include "copyengine/sectorcopy/UnreadableBlocks.h"

#include "runtime/Assert.h"
#include "runtime/textio/StdIO.h"

UnreadableBlocks::UnreadableBlocks()
    : m_lock(Mon::create())
{
    KORVANE_ASSERT(m_lock);
}

void UnreadableBlocks::add(uint32_t first, uint32_t count)
{
    if (count == 0)
        return;
    Mon::Hold held(*m_lock);
    m_total += count;
    uint64_t const end = uint64_t(first) + count;
    // The first pending run that does not end before the new blocks.
    uint32_t at = 0;
    while (at < m_count && uint64_t(m_runs[at].first) + m_runs[at].count < first)
        ++at;
    if (at < m_count && m_runs[at].first <= end) {
        // Touches or overlaps it: grow it, then take in the runs it now reaches.
        Run& run = m_runs[at];
        uint64_t last = uint64_t(run.first) + run.count;
        if (end > last)
            last = end;
        if (first < run.first)
            run.first = first;
        while (at + 1 < m_count && m_runs[at + 1].first <= last) {
            uint64_t const next = uint64_t(m_runs[at + 1].first) + m_runs[at + 1].count;
            if (next > last)
                last = next;
            removeAt(at + 1);
        }
        run.count = uint32_t(last - run.first);
        return;
    }
    if (m_count == pendingRuns) {
        write(m_runs[0]);
        removeAt(0);
        if (at > 0)
            --at;
    }
    for (uint32_t i = m_count; i > at; --i)
        m_runs[i] = m_runs[i - 1];
    m_runs[at] = Run { first, count };
    ++m_count;
}

uint32_t UnreadableBlocks::total() const
{
    Mon::Hold held(*m_lock);
    return m_total;
}

void UnreadableBlocks::flush()
{
    Mon::Hold held(*m_lock);
    for (uint32_t i = 0; i < m_count; ++i)
        write(m_runs[i]);
    m_count = 0;
}

void UnreadableBlocks::removeAt(uint32_t index)
{
    KORVANE_ASSERT(index < m_count);
    for (uint32_t i = index + 1; i < m_count; ++i)
        m_runs[i - 1] = m_runs[i];
    --m_count;
}

void UnreadableBlocks::write(Run const& run)
{
    Ref<CharPrinter> out = StdIO::linePrinter();
    if (out) {
        (out << "Unreadable blocks ")->hex() << run.first;
        (out << " to ")->hex() << (run.first + run.count - 1);
        (out << " written as zeros")->endl();
    }
}
