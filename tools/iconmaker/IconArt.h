#pragma once

#include "tools/iconmaker/GifWriter.h"

#include <cstdint>

// The three icons of the standard dialog, drawn from simple shapes: a round
// badge with a sign on it, on a transparent ground.
namespace IconArt {

constexpr uint32_t side = 32;

enum class Icon { exclamation, information, error };

struct IconFile {
    Icon icon;
    char const* fileName;
};

constexpr IconFile files[] = {
    { Icon::exclamation, "xm.gif" },
    { Icon::information, "info.gif" },
    { Icon::error, "error.gif" },
};

// Palette indices of the drawings.
enum : uint8_t { clear = 0, badge = 1, rim = 2, sign = 3 };

GifWriter::Picture draw(Icon icon);

}
