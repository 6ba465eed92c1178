#pragma once

#include "platform/osgeometry/OsgeometryApi.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// A position in pixels. Stream form: x, y as little-endian 32-bit words.
class OSGEOMETRY_API Point {
public:
    Point();
    Point(int32_t x, int32_t y);

    // Reads the stream form; false (and out unchanged) when the stream ends first.
    static bool create(InStrm& in, Point* out);
    bool write(OutStrm& out) const;

    void add(Point other);
    void sub(Point other);
    bool equal(Point other) const;

    int32_t x;
    int32_t y;
};
