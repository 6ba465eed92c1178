#pragma once

#include <cstdint>

// Pixels after the widest caption of a caption-and-value table, so that its colon
// stands apart from the value, even from a number as wide as its column.
constexpr uint32_t captionGap = 8;
