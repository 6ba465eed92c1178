#include "platform/osgeometry/Region.h"

#include "platform/osgeometry/GeometryStream.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

constexpr int64_t coordinateMin = -0x80000000LL;
constexpr int64_t coordinateMax = 0x7FFFFFFFLL;
constexpr int64_t beyond = 0x7FFFFFFFFFFFFFFFLL;

enum class Combine { intersect, unite, subtract };

bool keeps(Combine combine, bool inA, bool inB)
{
    switch (combine) {
    case Combine::intersect:
        return inA && inB;
    case Combine::unite:
        return inA || inB;
    case Combine::subtract:
        return inA && !inB;
    }
    return false;
}

// One band of a region: rects [first, first + count) share top and bottom.
struct Band {
    int64_t top;
    int64_t bottom;
    uint32_t first;
    uint32_t count;
};

// Walks the bands of a rectangle array.
class BandCursor {
public:
    BandCursor(Rect const* rects, uint32_t count)
        : m_rects(rects)
        , m_count(count)
    {
        load();
    }

    bool done() const { return m_band.count == 0; }
    Band const& band() const { return m_band; }
    void next()
    {
        m_next = m_band.first + m_band.count;
        load();
    }

private:
    void load()
    {
        m_band = Band { 0, 0, m_next, 0 };
        if (m_next >= m_count)
            return;
        Rect const& head = m_rects[m_next];
        m_band.top = head.top;
        m_band.bottom = head.bottom;
        uint32_t end = m_next;
        while (end < m_count && m_rects[end].top == head.top)
            ++end;
        m_band.count = end - m_next;
    }

    Rect const* m_rects;
    uint32_t m_count;
    uint32_t m_next = 0;
    Band m_band {};
};

}

// Collects bands in order and keeps the banded form canonical: a band that
// touches the one before and has the same spans only widens it.
class RegionBuilder {
public:
    RegionBuilder() = default;
    ~RegionBuilder() { Heap::free(m_rects); }
    RegionBuilder(RegionBuilder const&) = delete;
    RegionBuilder& operator=(RegionBuilder const&) = delete;

    bool failed() const { return m_failed; }

    // Spans go in with beginSpans/addSpan/endBand, left to right, apart.
    void beginBand(int64_t top, int64_t bottom)
    {
        KORVANE_ASSERT(top <= bottom && top >= coordinateMin && bottom <= coordinateMax);
        m_bandStart = m_count;
        m_top = int32_t(top);
        m_bottom = int32_t(bottom);
    }

    void addSpan(int64_t left, int64_t right)
    {
        KORVANE_ASSERT(left <= right && left >= coordinateMin && right <= coordinateMax);
        KORVANE_ASSERT(m_count == m_bandStart || int64_t(m_rects[m_count - 1].right) + 1 < left);
        if (!reserve(m_count + 1))
            return;
        m_rects[m_count++] = Rect(int32_t(left), m_top, int32_t(right), m_bottom);
    }

    void endBand()
    {
        uint32_t const spans = m_count - m_bandStart;
        if (spans == 0)
            return;
        if (m_previousCount == spans && int64_t(m_rects[m_previousStart].bottom) + 1 == m_top) {
            bool same = true;
            for (uint32_t i = 0; i < spans && same; ++i) {
                same = m_rects[m_previousStart + i].left == m_rects[m_bandStart + i].left
                    && m_rects[m_previousStart + i].right == m_rects[m_bandStart + i].right;
            }
            if (same) {
                for (uint32_t i = 0; i < spans; ++i)
                    m_rects[m_previousStart + i].bottom = m_bottom;
                m_count = m_bandStart;
                return;
            }
        }
        m_previousStart = m_bandStart;
        m_previousCount = spans;
    }

    // Makes the region; empty Ref when memory ran out on the way.
    Ref<Region> finish()
    {
        if (m_failed)
            return Ref<Region>();
        Ref<Region> region(new Region());
        if (!region)
            return region;
        region->m_rects = m_rects;
        region->m_count = m_count;
        m_rects = nullptr;
        m_count = m_capacity = 0;
        return region;
    }

private:
    bool reserve(uint32_t wanted)
    {
        if (m_failed)
            return false;
        if (wanted <= m_capacity)
            return true;
        uint32_t capacity = m_capacity ? m_capacity : 8;
        while (capacity < wanted && capacity < 0x8000000u)
            capacity *= 2;
        if (capacity < wanted) {
            m_failed = true;
            return false;
        }
        auto* const rects = static_cast<Rect*>(Heap::alloc(capacity * uint32_t(sizeof(Rect))));
        if (!rects) {
            m_failed = true;
            return false;
        }
        if (m_count)
            Mem::copy(m_rects, rects, m_count * uint32_t(sizeof(Rect)));
        Heap::free(m_rects);
        m_rects = rects;
        m_capacity = capacity;
        return true;
    }

    Rect* m_rects = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    bool m_failed = false;
    uint32_t m_bandStart = 0;
    int32_t m_top = 0;
    int32_t m_bottom = 0;
    uint32_t m_previousStart = 0;
    uint32_t m_previousCount = 0;
};

namespace {

// The spans of two bands combined: a walk over the edges of both, left to right.
void combineSpans(RegionBuilder& out, Rect const* a, uint32_t aCount, Rect const* b, uint32_t bCount, Combine combine)
{
    uint32_t ia = 0, ib = 0;
    bool inA = false, inB = false, inside = false;
    int64_t start = 0;
    for (;;) {
        int64_t const nextA = ia < aCount ? (inA ? int64_t(a[ia].right) + 1 : int64_t(a[ia].left)) : beyond;
        int64_t const nextB = ib < bCount ? (inB ? int64_t(b[ib].right) + 1 : int64_t(b[ib].left)) : beyond;
        int64_t const x = nextA < nextB ? nextA : nextB;
        if (x == beyond)
            break;
        if (nextA == x) {
            if (inA)
                ++ia;
            inA = !inA;
        }
        if (nextB == x) {
            if (inB)
                ++ib;
            inB = !inB;
        }
        bool const now = keeps(combine, inA, inB);
        if (now == inside)
            continue;
        if (now)
            start = x;
        else
            out.addSpan(start, x - 1);
        inside = now;
    }
    KORVANE_ASSERT(!inside);
}

Ref<Region> combine(Rect const* aRects, uint32_t aCount, Rect const* bRects, uint32_t bCount, Combine how)
{
    BandCursor aBands(aRects, aCount), bBands(bRects, bCount);
    RegionBuilder out;
    int64_t y = coordinateMin;
    while (!aBands.done() || !bBands.done()) {
        // Skip to the first line that either region holds.
        int64_t const aTop = aBands.done() ? beyond : aBands.band().top;
        int64_t const bTop = bBands.done() ? beyond : bBands.band().top;
        if (y < aTop && y < bTop)
            y = aTop < bTop ? aTop : bTop;
        bool const aHere = !aBands.done() && aTop <= y;
        bool const bHere = !bBands.done() && bTop <= y;
        // The slice ends where a band ends or the other one starts.
        int64_t end = coordinateMax;
        if (aHere)
            end = aBands.band().bottom < end ? aBands.band().bottom : end;
        else if (!aBands.done())
            end = aTop - 1 < end ? aTop - 1 : end;
        if (bHere)
            end = bBands.band().bottom < end ? bBands.band().bottom : end;
        else if (!bBands.done())
            end = bTop - 1 < end ? bTop - 1 : end;
        out.beginBand(y, end);
        combineSpans(out, aHere ? aRects + aBands.band().first : nullptr, aHere ? aBands.band().count : 0,
                     bHere ? bRects + bBands.band().first : nullptr, bHere ? bBands.band().count : 0, how);
        out.endBand();
        if (aHere && aBands.band().bottom == end)
            aBands.next();
        if (bHere && bBands.band().bottom == end)
            bBands.next();
        if (end == coordinateMax)
            break;
        y = end + 1;
    }
    return out.finish();
}

// True when the rectangles follow the banded form of Region.
bool isBanded(Rect const* rects, uint32_t count)
{
    int64_t previousBottom = coordinateMin - 1;
    BandCursor bands(rects, count);
    Band previous {};
    bool hasPrevious = false;
    for (; !bands.done(); bands.next()) {
        Band const& band = bands.band();
        if (band.top > band.bottom || band.top <= previousBottom)
            return false;
        for (uint32_t i = 0; i < band.count; ++i) {
            Rect const& r = rects[band.first + i];
            if (r.bottom != band.bottom || r.left > r.right)
                return false;
            if (i && int64_t(rects[band.first + i - 1].right) + 1 >= r.left)
                return false;
        }
        if (hasPrevious && previous.bottom + 1 == band.top && previous.count == band.count) {
            bool same = true;
            for (uint32_t i = 0; i < band.count && same; ++i)
                same = rects[previous.first + i].left == rects[band.first + i].left
                    && rects[previous.first + i].right == rects[band.first + i].right;
            if (same)
                return false;
        }
        previous = band;
        hasPrevious = true;
        previousBottom = band.bottom;
    }
    return true;
}

}

Region::Region()
    : m_rects(nullptr)
    , m_count(0)
{
}

Region::~Region()
{
    Heap::free(m_rects);
}

Ref<Region> Region::create()
{
    return Ref<Region>(new Region());
}

Ref<Region> Region::create(Rect rect)
{
    RegionBuilder out;
    if (!rect.isEmpty()) {
        out.beginBand(rect.top, rect.bottom);
        out.addSpan(rect.left, rect.right);
        out.endBand();
    }
    return out.finish();
}

Ref<Region> Region::create(Ref<Region> const& region, Point offset)
{
    uint32_t const count = region ? region->m_count : 0;
    Rect const* rects = region ? region->m_rects : nullptr;
    RegionBuilder out;
    for (BandCursor bands(rects, count); !bands.done(); bands.next()) {
        Band const& band = bands.band();
        int64_t const top = band.top + offset.y < coordinateMin ? coordinateMin : band.top + offset.y;
        int64_t const bottom = band.bottom + offset.y > coordinateMax ? coordinateMax : band.bottom + offset.y;
        if (top > bottom)
            continue;
        out.beginBand(top, bottom);
        for (uint32_t i = 0; i < band.count; ++i) {
            int64_t left = int64_t(rects[band.first + i].left) + offset.x;
            int64_t right = int64_t(rects[band.first + i].right) + offset.x;
            left = left < coordinateMin ? coordinateMin : left;
            right = right > coordinateMax ? coordinateMax : right;
            if (left <= right)
                out.addSpan(left, right);
        }
        out.endBand();
    }
    return out.finish();
}

Ref<Region> Region::create(InStrm& in)
{
    uint32_t count;
    if (!GeometryStream::readWords(in, &count, 1) || count > maxStreamRects)
        return Ref<Region>();
    Ref<Region> region(new Region());
    if (!region)
        return region;
    // The buffer grows with what actually arrives, so a false count costs nothing.
    uint32_t capacity = 0;
    while (region->m_count < count) {
        if (region->m_count == capacity) {
            uint32_t const grown = capacity ? (count - capacity < capacity ? count : capacity * 2)
                                            : (count < 64 ? count : 64);
            auto* const rects = static_cast<Rect*>(Heap::alloc(grown * uint32_t(sizeof(Rect))));
            if (!rects)
                return Ref<Region>();
            if (region->m_count)
                Mem::copy(region->m_rects, rects, region->m_count * uint32_t(sizeof(Rect)));
            Heap::free(region->m_rects);
            region->m_rects = rects;
            capacity = grown;
        }
        uint32_t words[4];
        if (!GeometryStream::readWords(in, words, 4))
            return Ref<Region>();
        region->m_rects[region->m_count++] = Rect(int32_t(words[0]), int32_t(words[1]), int32_t(words[2]),
                                                  int32_t(words[3]));
    }
    if (!isBanded(region->m_rects, region->m_count))
        return Ref<Region>();
    return region;
}

Ref<Region> Region::intersect(Ref<Region> const& a, Ref<Region> const& b)
{
    return combine(a ? a->m_rects : nullptr, a ? a->m_count : 0, b ? b->m_rects : nullptr, b ? b->m_count : 0,
                   Combine::intersect);
}

Ref<Region> Region::unite(Ref<Region> const& a, Ref<Region> const& b)
{
    return combine(a ? a->m_rects : nullptr, a ? a->m_count : 0, b ? b->m_rects : nullptr, b ? b->m_count : 0,
                   Combine::unite);
}

Ref<Region> Region::subtract(Ref<Region> const& a, Ref<Region> const& b)
{
    return combine(a ? a->m_rects : nullptr, a ? a->m_count : 0, b ? b->m_rects : nullptr, b ? b->m_count : 0,
                   Combine::subtract);
}

bool Region::isEmpty() const
{
    return m_count == 0;
}

void Region::bounds(Rect* out) const
{
    if (m_count == 0) {
        *out = Rect();
        return;
    }
    Rect box(m_rects[0].left, m_rects[0].top, m_rects[0].right, m_rects[m_count - 1].bottom);
    for (uint32_t i = 0; i < m_count; ++i) {
        box.left = m_rects[i].left < box.left ? m_rects[i].left : box.left;
        box.right = m_rects[i].right > box.right ? m_rects[i].right : box.right;
    }
    *out = box;
}

bool Region::contains(Point point) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_rects[i].top > point.y)
            return false;
        if (m_rects[i].contains(point))
            return true;
    }
    return false;
}

bool Region::intersects(Ref<Region> const& other) const
{
    if (!other || m_count == 0 || other->m_count == 0)
        return false;
    // A cheap refusal first: regions whose bounds miss share nothing.
    Rect mine, theirs;
    bounds(&mine);
    other->bounds(&theirs);
    if (!mine.intersects(theirs))
        return false;
    Ref<Region> const common = combine(m_rects, m_count, other->m_rects, other->m_count, Combine::intersect);
    // Without memory for the answer, say they may meet: callers then do the careful thing.
    return !common || !common->isEmpty();
}

bool Region::equal(Ref<Region> const& other) const
{
    uint32_t const otherCount = other ? other->m_count : 0;
    if (otherCount != m_count)
        return false;
    return m_count == 0 || Mem::equal(m_rects, other->m_rects, m_count * uint32_t(sizeof(Rect)));
}

uint32_t Region::rectCount() const
{
    return m_count;
}

Rect Region::rect(uint32_t index) const
{
    KORVANE_ASSERT(index < m_count);
    return m_rects[index];
}

bool Region::write(OutStrm& out) const
{
    if (!GeometryStream::writeWords(out, &m_count, 1))
        return false;
    for (uint32_t i = 0; i < m_count; ++i) {
        Rect const& r = m_rects[i];
        uint32_t const words[4] = { uint32_t(r.left), uint32_t(r.top), uint32_t(r.right), uint32_t(r.bottom) };
        if (!GeometryStream::writeWords(out, words, 4))
            return false;
    }
    return true;
}
