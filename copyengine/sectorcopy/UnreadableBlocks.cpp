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
    if (m_count != 0 && first == m_first + m_count) {
        m_count += count;
        return;
    }
    flushLocked();
    m_first = first;
    m_count = count;
}

uint32_t UnreadableBlocks::total() const
{
    Mon::Hold held(*m_lock);
    return m_total;
}

void UnreadableBlocks::flush()
{
    Mon::Hold held(*m_lock);
    flushLocked();
}

void UnreadableBlocks::flushLocked()
{
    if (m_count == 0)
        return;
    Ref<CharPrinter> out = StdIO::stdOutPrinter();
    if (out) {
        (out << "Unreadable blocks ")->hex() << m_first;
        (out << " to ")->hex() << (m_first + m_count - 1);
        (out << " written as zeros")->endl();
    }
    m_count = 0;
}
