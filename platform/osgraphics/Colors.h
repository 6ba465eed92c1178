#pragma once

#include <cstdint>

// Colours (0xRRGGBB) that programs of several folders draw with.
namespace Colors {
constexpr uint32_t black = 0x000000;
constexpr uint32_t white = 0xFFFFFF;
}
