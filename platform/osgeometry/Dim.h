#pragma once

#include "platform/osgeometry/OsgeometryApi.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// A size in pixels; 0xFFFFFFFF in a dimension means unbounded. Stream form:
// width, height as little-endian 32-bit words.
class OSGEOMETRY_API Dim {
public:
    static constexpr uint32_t unbounded = 0xFFFFFFFFu;

    Dim();
    Dim(uint32_t width, uint32_t height);

    static bool create(InStrm& in, Dim* out);
    bool write(OutStrm& out) const;

    bool equal(Dim other) const;

    uint32_t width;
    uint32_t height;
};
