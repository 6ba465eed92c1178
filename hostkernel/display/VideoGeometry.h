#pragma once

// The arithmetic between video memory, dirty rectangles and a window that shows
// the memory stretched to its client area. No library headers: the host and the
// viewer share it.

#include <cstdint>

namespace VideoGeometry {

// A half-open span [from, to) of pixels along one axis.
struct Span {
    uint32_t from;
    uint32_t to;
};

// The pixels of the inclusive range first..last that lie inside a mode extent.
inline Span clampToMode(int32_t first, int32_t last, uint32_t extent)
{
    uint32_t const from = first < 0 ? 0 : (uint32_t(first) < extent ? uint32_t(first) : extent);
    uint32_t const to = last < 0 ? 0 : (uint32_t(last) < extent ? uint32_t(last) + 1 : extent);
    return { from, to < from ? from : to };
}

// A mode coordinate on a client area of clientExtent pixels (extent not 0).
inline uint32_t modeToClient(uint32_t position, uint32_t extent, uint32_t clientExtent)
{
    return uint32_t(uint64_t(position) * clientExtent / extent);
}

// A client position in mode coordinates; 0 for an empty client area.
inline uint32_t clientToMode(uint32_t position, uint32_t extent, uint32_t clientExtent)
{
    return clientExtent ? uint32_t(uint64_t(position) * extent / clientExtent) : 0;
}

// An inclusive rectangle, the union of changes since the last copy.
struct Dirty {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool set = false;

    void merge(int32_t l, int32_t t, int32_t r, int32_t b)
    {
        if (!set) {
            left = l, top = t, right = r, bottom = b, set = true;
            return;
        }
        left = l < left ? l : left;
        top = t < top ? t : top;
        right = r > right ? r : right;
        bottom = b > bottom ? b : bottom;
    }
};

}
