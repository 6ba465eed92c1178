#pragma once

#include <cstdint>

// Colours (0xRRGGBB) that several of the application's windows share.
namespace Palette {
constexpr uint32_t white = 0xFFFFFF;
// The pale yellow of the dialogs' panels.
constexpr uint32_t dialogFill = 0xFFFFE1;
}
