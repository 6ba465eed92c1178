#include "copyengine/image/RangeExtents.h"

RangeExtents::RangeExtents(BadRangeList const& ranges)
    : m_ranges(ranges)
    , m_cursor(0)
    , m_lastTag(0)
{
}

RangeExtents::~RangeExtents() = default;

Ref<RangeExtents> RangeExtents::create(BadRangeList const& ranges)
{
    Ref<RangeExtents> extents(new RangeExtents(ranges));
    if (!extents || extents->m_ranges.count() != ranges.count())
        return Ref<RangeExtents>();
    return extents;
}

bool RangeExtents::next(uint32_t run[2])
{
    if (m_cursor >= m_ranges.count())
        return false;
    BadRangeList::Range range = m_ranges.get(m_cursor);
    run[0] = range.first;
    run[1] = range.last;
    m_lastTag = range.tag;
    ++m_cursor;
    return true;
}

void RangeExtents::rewind(bool usedOnly)
{
    m_cursor = 0;
}

uint32_t RangeExtents::getMaxGap()
{
    return 0;
}

void RangeExtents::setMaxGap(uint32_t blocks)
{
}

uint32_t RangeExtents::runInfo(uint64_t newSizeBlocks)
{
    return m_lastTag;
}

uint32_t RangeExtents::totalBlocks()
{
    return uint32_t(m_ranges.totalBlocks());
}
