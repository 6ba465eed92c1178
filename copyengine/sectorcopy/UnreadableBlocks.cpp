#include "copyengine/sectorcopy/UnreadableBlocks.h"

#include "runtime/textio/StdIO.h"

void UnreadableBlocks::add(uint32_t first, uint32_t count)
{
    if (count == 0)
        return;
    m_total += count;
    if (m_count != 0 && first == m_first + m_count) {
        m_count += count;
        return;
    }
    flush();
    m_first = first;
    m_count = count;
}

void UnreadableBlocks::flush()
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
