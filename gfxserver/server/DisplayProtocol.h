#pragma once

#include "platform/osgraphics/DisplayCodes.h"
#include "runtime/InStrm.h"

#include <cstdint>

namespace DisplayProtocol {

// The 76-byte record that most requests carry first: 19 little-endian words.
struct GfxRequestRecord {
    static constexpr uint32_t bytes = 76;

    // False when the stream ends before the whole record.
    bool read(InStrm& in);

    int32_t x = 0;      // or left; mode number for 601 and 602
    int32_t y = 0;      // or top
    int32_t right = 0;  // inclusive
    int32_t bottom = 0; // inclusive
    uint32_t colour = 0;
    uint32_t handle = 0; // graphic handle, or global id for 202
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t count = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
};

}
