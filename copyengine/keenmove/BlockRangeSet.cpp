#include "copyengine/keenmove/BlockRangeSet.h"

namespace {

bool before(BlockRange const& a, BlockRange const& b)
{
    return a.first < b.first || (a.first == b.first && a.last < b.last);
}

}

BlockRangeSet::BlockRangeSet() = default;

BlockRangeSet::~BlockRangeSet() = default;

bool BlockRangeSet::insert(BlockRange const& range)
{
    if (range.first > range.last)
        return false;
    if (!m_ranges) {
        m_ranges = TList<BlockRange>::create();
        if (!m_ranges)
            return false;
    }
    // Ranges come mostly in ascending order: look for the place from the end.
    uint32_t index = m_ranges->count();
    while (index > 0 && before(range, m_ranges->get(index - 1)))
        --index;
    if (index > 0) {
        BlockRange const previous = m_ranges->get(index - 1);
        if (previous.first == range.first && previous.last == range.last)
            return true;
    }
    return m_ranges->ins(index, range);
}

void BlockRangeSet::clear()
{
    m_ranges.release();
}

uint32_t BlockRangeSet::count() const
{
    return m_ranges ? m_ranges->count() : 0;
}

BlockRange BlockRangeSet::get(uint32_t index) const
{
    return m_ranges->get(index);
}

uint64_t BlockRangeSet::totalBlocks() const
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count(); ++i)
        total += uint64_t(get(i).last) - get(i).first + 1;
    return total;
}
