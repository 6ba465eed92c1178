#pragma once

// Writes GIF files: one palette of at most 256 colours for all frames, our own LZW
// encoder, GIF87a for a single opaque image and GIF89a (transparency, frame delays,
// endless loop) otherwise. Host code for the build's image maker.

#include <cstdint>
#include <string>
#include <vector>

struct GifFrame {
    // width * height pixels, row by row, 0xAARRGGBB; alpha 0 is transparent, any
    // other alpha opaque.
    std::vector<uint32_t> pixels;
    // Hundredths of a second the frame stays (animations only).
    uint16_t delay = 10;
};

class GifWriter {
public:
    // The GIF file of the frames, all of the given size. Empty with the reason in
    // error when the frames do not fit the size or hold more than 256 colours
    // (the transparent pixels counting as one).
    static std::vector<uint8_t> write(uint32_t width, uint32_t height, std::vector<GifFrame> const& frames,
                                      std::string& error);

    // The LZW-coded image data (minimum code size byte excluded, no sub-blocks) of
    // the palette indexes, each below 1 << minimumCodeSize.
    static std::vector<uint8_t> encode(std::vector<uint8_t> const& indexes, uint32_t minimumCodeSize);
};
