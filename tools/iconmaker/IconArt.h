#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A drawing in palette indices, row by row.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::vector<uint8_t> pixels;
    int32_t transparent = -1; // palette index shown as transparent, -1 for none
};

// Palette indices of the drawings.
enum : uint8_t { clear = 0, badge = 1, rim = 2, sign = 3 };

Picture draw(Icon icon);

// The GIF file of the drawing (the build's GIF writer); empty when it cannot be encoded.
std::string gifFile(Picture const& picture);

}
