#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/OsgeometryApi.h"
#include "platform/osgeometry/Point.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// A rectangle of pixels with right and bottom inclusive; empty when right < left
// or bottom < top. Stream form: left, top, right, bottom as little-endian 32-bit words.
class OSGEOMETRY_API Rect {
public:
    Rect();
    Rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    Rect(Point position, Dim size);
    // The rectangle spanned by two corners, in either order.
    Rect(Point corner, Point otherCorner);

    static bool create(InStrm& in, Rect* out);
    bool write(OutStrm& out) const;

    Point pos() const;
    Dim size() const;
    void size(Dim size);
    void add(Point offset);
    void sub(Point offset);
    bool isEmpty() const;
    bool contains(Point point) const;
    bool intersects(Rect other) const;
    // The common pixels (empty when none).
    Rect intersect(Rect other) const;

    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
