#pragma once

// GifReader: a validating decoder of GIF files (87a and 89a): the logical screen,
// global and local palettes, LZW image data, interlaced images, transparency and
// the disposal of animation frames. Freestanding: no allocation, no library
// calls; it compiles for system images and host code alike.
//
// Every frame is drawn onto a canvas of the logical screen's size, as the frames
// of an animation are shown: pixels are 0xAARRGGBB, fully opaque where a frame
// drew and 0 (transparent) where nothing did. Frame parts outside the screen are
// cut off. Data that ends early, codes past the LZW table, screens or frames over maxPixels
// and the like are errors; a reader that met one stays on it.
//
// Typical reader:
//   GifReader gif;
//   if (gif.parse(bytes, size) != GifError::none) fail;
//   canvas, scratch: gif.width() * gif.height() pixels each (scratch only for
//   frames that restore the previous picture, see needsScratch)
//   while (gif.nextFrame(canvas, scratch) == GifError::none) show canvas;

#include <cstdint>

namespace GifLzw {
constexpr uint32_t maxCodes = 4096; // codes are at most 12 bits wide
}

enum class GifError : uint32_t {
    none = 0,
    noMoreFrames, // the trailer: not a fault
    tooSmall, // shorter than the header and screen descriptor
    noSignature, // neither "GIF87a" nor "GIF89a"
    emptyScreen, // a screen 0 pixels wide or high
    screenTooLarge, // more than maxPixels
    frameTooLarge, // a frame of more than maxPixels, whatever the screen
    truncated, // a block, palette or the image data runs past the file
    unknownBlock, // a byte that starts no block
    badExtension, // a graphic control extension of the wrong size
    noPalette, // an image with neither a local nor a global palette
    badCodeSize, // an LZW minimum code size outside 2 to 8
    codePastTable, // an LZW code not yet in the table
    imageDataShort, // the image data ends before the image's last pixel
    noScratch, // a frame restores the previous picture and no scratch canvas was given
};

// A short English text for log lines ("LZW code past the table").
char const* gifErrorText(GifError error);

class GifReader {
public:
    static constexpr uint32_t maxPixels = 2048 * 2048;

    GifReader() = default;

    // Checks the header and the logical screen and reads the global palette. The
    // bytes must stay valid and unchanged while the reader is used.
    GifError parse(uint8_t const* data, uint32_t size);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // Draws the next frame onto the canvas (width() * height() pixels, left as
    // the previous call left it; cleared at the first frame) after applying the
    // disposal of the frame before. The scratch canvas, of the same size, is used
    // only for frames whose disposal restores the previous picture and may be null
    // otherwise. GifError::noMoreFrames after the last frame.
    GifError nextFrame(uint32_t* canvas, uint32_t* scratch);
    // Whether the next frame needs a scratch canvas (looks ahead without decoding).
    bool needsScratch() const;
    uint32_t framesDecoded() const { return m_frames; }

private:
    struct Area {
        uint32_t left, top, width, height;
    };
    struct Palette {
        uint8_t const* colours; // 3 bytes each
        uint32_t count;
    };

    bool have(uint32_t count) const { return count <= m_size - m_position; }
    GifError fail(GifError error);
    // Skips data sub-blocks up to and including the terminator.
    GifError skipSubBlocks();
    GifError readExtension();
    GifError decodeImage(uint32_t* canvas, uint32_t* scratch);
    void dispose(uint32_t* canvas, uint32_t const* scratch);
    // LZW: the pixel indices of the image, handed on one at a time.
    GifError decodeLzw(uint32_t minimumCodeSize, Area area, Palette palette, bool interlaced, uint32_t* canvas);
    void putPixel(uint32_t* canvas, Area const& area, Palette const& palette, uint32_t index, uint32_t column,
                  uint32_t row);

    uint8_t const* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    Palette m_global = { nullptr, 0 };
    GifError m_error = GifError::none;
    uint32_t m_frames = 0;

    // From the graphic control extension, for the next image only.
    uint32_t m_nextDisposal = 0;
    int32_t m_nextTransparent = -1;
    // What the last frame asks to be done with its area before the next one.
    uint32_t m_pendingDisposal = 0;
    Area m_pendingArea = { 0, 0, 0, 0 };
    int32_t m_transparent = -1;

    uint16_t m_prefix[4096] = {};
    uint8_t m_suffix[4096] = {};
    uint8_t m_first[4096] = {};
    uint8_t m_stack[4096] = {};
};
