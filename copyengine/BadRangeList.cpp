/*
 * Keeps inclusive block ranges in sorted order, each with a tag. insert() finds the place for a
 * range and lets mergeAround() join it with ranges of its own tag; append() compares with the last
 * range alone and never merges. Ranges with different tags may overlap and stay separate.
 */
#include "copyengine/BadRangeList.h"

namespace {

// a ends at or just before b starts, or they overlap: one range can span both.
bool joins(BadRangeList::Range const& a, BadRangeList::Range const& b)
{
    // The sums are 64-bit because last may be 0xFFFFFFFF, where a 32-bit + 1 would wrap to 0.
    // Ranges 10-19 and 20-29 join (20 >= 20); 10-19 and 21-29 do not.
    return uint64_t(a.last) + 1 >= b.first && uint64_t(b.last) + 1 >= a.first;
}

bool before(BadRangeList::Range const& a, BadRangeList::Range const& b)
{
    return a.first < b.first || (a.first == b.first && a.last < b.last);
}

}

BadRangeList::BadRangeList() = default;

BadRangeList::BadRangeList(BadRangeList const& other)
{
    if (other.m_ranges)
        m_ranges = other.m_ranges->copy();
}

BadRangeList& BadRangeList::operator=(BadRangeList const& other)
{
    if (this != &other)
        m_ranges = other.m_ranges ? other.m_ranges->copy() : Ref<TList<Range>>();
    return *this;
}

BadRangeList::~BadRangeList() = default;

bool BadRangeList::haveList()
{
    if (!m_ranges)
        m_ranges = TList<Range>::create();
    return bool(m_ranges);
}

bool BadRangeList::insert(uint32_t first, uint32_t last, uint32_t tag)
{
    if (first > last || !haveList())
        return false;
    Range range { first, last, tag };
    // Ranges come mostly in increasing order: look for the place from the end.
    uint32_t index = m_ranges->count();
    while (index > 0 && before(range, m_ranges->get(index - 1)))
        --index;
    if (!m_ranges->ins(index, range))
        return false;
    mergeAround(index);
    return true;
}

bool BadRangeList::append(uint32_t first, uint32_t last, uint32_t tag)
{
    if (first > last || !haveList())
        return false;
    uint32_t const count = m_ranges->count();
    // After a range ending at 19, first = 20 is refused and 21 accepted. The tag plays no part in
    // this test.
    if (count > 0 && uint64_t(m_ranges->get(count - 1).last) + 1 >= first)
        return false;
    return m_ranges->ins(count, Range { first, last, tag });
}

bool BadRangeList::overlaps(uint64_t first, uint64_t blocks) const
{
    for (uint32_t k = 0; k < count(); ++k) {
        Range const range = get(k);
        if (range.first < first + blocks && range.last >= first)
            return true;
    }
    return false;
}

// Merges the range at index with its neighbours of the same tag while they join.
void BadRangeList::mergeAround(uint32_t index)
{
    TList<Range>& ranges = *m_ranges;
    // Each pass scans from index 0, since ranges with other tags may stand between two that join.
    // A merge can make the range reach further ones, so the scan repeats until a pass finds
    // nothing; every merge shortens the list by one.
    for (;;) {
        Range current = ranges.get(index);
        bool merged = false;
        // Any range of the same tag on either side that joins it, nearest first.
        for (uint32_t i = 0; i < ranges.count() && !merged; ++i) {
            if (i == index)
                continue;
            Range other = ranges.get(i);
            if (other.tag != current.tag || !joins(current, other))
                continue;
            Range spanning { current.first < other.first ? current.first : other.first,
                             current.last > other.last ? current.last : other.last, current.tag };
            uint32_t low = i < index ? i : index;
            uint32_t high = i < index ? index : i;
            // The higher index goes first, as deleting the lower one would shift it.
            ranges.del(high);
            ranges.del(low);
            // The place is searched anew because the spanning range may start earlier than the
            // inserted one. With 10-19 tag 1 and 15-30 tag 2, inserting 20-25 tag 1 gives 10-25,
            // which belongs before 15-30.
            uint32_t place = 0;
            while (place < ranges.count() && !before(spanning, ranges.get(place)))
                ++place;
            ranges.ins(place, spanning);
            index = place;
            merged = true;
        }
        if (!merged)
            return;
    }
}

uint32_t BadRangeList::count() const
{
    return m_ranges ? m_ranges->count() : 0;
}

BadRangeList::Range BadRangeList::get(uint32_t index) const
{
    return m_ranges ? m_ranges->get(index) : Range { 0, 0, 0 };
}

uint64_t BadRangeList::totalBlocks() const
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count(); ++i) {
        Range range = get(i);
        // Widened before subtracting, so 0 to 0xFFFFFFFF counts 2^32 blocks. A block held under
        // two tags counts twice.
        total += uint64_t(range.last) - range.first + 1;
    }
    return total;
}
