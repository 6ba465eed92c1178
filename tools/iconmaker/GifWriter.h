#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes one-frame GIF89a files of up to 16 colours. The image data uses a clear
// code often enough that its codes keep their first width, so every decoder reads it.
namespace GifWriter {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB, at most 16 entries
    std::vector<uint8_t> pixels;    // palette indices, row by row
    int32_t transparent = -1;       // palette index shown as transparent, -1 for none
};

// The file's bytes; empty when the picture does not fit the form above.
std::string encode(Picture const& picture);

}
