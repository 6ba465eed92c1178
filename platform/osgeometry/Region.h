#pragma once

#include "platform/osgeometry/OsgeometryApi.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// A set of pixels, kept as bands: rectangles ordered by top, then by left. The
// rectangles of one band share top and bottom, lie apart (a gap of at least one
// pixel) and bands do not overlap; two bands that touch vertically differ in
// their spans. So every set has exactly one form, and two regions are equal when
// their rectangles are.
//
// Stream form: the rectangle count as a little-endian 32-bit word, then each
// rectangle's left, top, right and bottom (inclusive) as 32-bit words, in the
// banded order above. Readers accept nothing else.
//
// Regions never change after they are made; every operation makes a new one and
// answers an empty Ref when memory runs out. A null argument counts as empty.
class OSGEOMETRY_API Region : public Object {
public:
    // Most rectangles a stream form may carry.
    static constexpr uint32_t maxStreamRects = 0x1000000;

    static Ref<Region> create();
    static Ref<Region> create(Rect rect);
    // A copy moved by offset; pixels pushed past the 32-bit coordinate range are dropped.
    static Ref<Region> create(Ref<Region> const& region, Point offset);
    // Reads the stream form; empty Ref when it ends early or breaks the banded order.
    static Ref<Region> create(InStrm& in);

    static Ref<Region> intersect(Ref<Region> const& a, Ref<Region> const& b);
    static Ref<Region> unite(Ref<Region> const& a, Ref<Region> const& b);
    static Ref<Region> subtract(Ref<Region> const& a, Ref<Region> const& b);

    ~Region() override;

    bool isEmpty() const;
    // The smallest rectangle holding the region; an empty Rect for an empty region.
    void bounds(Rect* out) const;
    bool contains(Point point) const;
    bool intersects(Ref<Region> const& other) const;
    bool equal(Ref<Region> const& other) const;
    uint32_t rectCount() const;
    Rect rect(uint32_t index) const;
    bool write(OutStrm& out) const;

private:
    friend class RegionBuilder;
    Region();

    Rect* m_rects;
    uint32_t m_count;
};
