#pragma once

// FontFile: a validating reader of the system's ".fnt" bitmap fonts. Freestanding:
// no allocation, no library calls; the font tools on the build host use it too.
//
// File form (Latin-1, one glyph for each code 0 to 255, numbers are bytes):
//   offset 0    4 bytes  "KFNT"
//   offset 4    version, 1
//   offset 5    height: pixel rows of a line, 1 to 255
//   offset 6    ascent: rows above the base line, at most the height
//   offset 7    0
//   offset 8    256 entries of 3 bytes, by code: advance (pixels the pen moves on),
//               bitmap width (pixel columns of the glyph's bitmap), left (signed: the
//               column of the pen position where the bitmap starts; glyphs may reach
//               out of their advance on both sides)
//   offset 776  the bitmaps of codes 0 to 255 in that order: height rows each, a row
//               being (width + 7) / 8 bytes, most significant bit leftmost, set bits inked
// and nothing after the last bitmap. A glyph's bitmap has its top-left pixel in the
// top row of the line, left columns right of the pen (left of it when negative).
//
// Typical reader:
//   FontFile font;
//   if (font.parse(bytes, size) != FontError::none) fail;
//   font.advance(code), font.inked(code, x, y), font.drawRuns(...)

#include <cstdint>

enum class FontError : uint32_t {
    none = 0,
    tooSmall, // shorter than the header and the width table
    noMagic, // no "KFNT"
    wrongVersion,
    zeroHeight,
    ascentPastHeight,
    reservedNotZero,
    bitmapsPastEnd, // the bitmaps the widths call for run past the file
    bytesAfterBitmaps, // the file goes on after the last bitmap
};

// A short English text for log lines ("bitmaps run past the end of the file").
char const* fontErrorText(FontError error);

class FontFile {
public:
    static constexpr uint32_t headerSize = 8;
    static constexpr uint32_t codes = 256;
    static constexpr uint32_t entrySize = 3;
    static constexpr uint32_t bitmapsOffset = headerSize + entrySize * codes;
    // The largest file the form allows: every glyph 255 rows of 32 bytes.
    static constexpr uint32_t maxFileSize = bitmapsOffset + codes * 255 * 32;
    static constexpr uint8_t version = 1;

    // Receives the inked pixels of a text, a horizontal run at a time.
    class RunSink {
    public:
        // Pixels left .. right (inclusive) of row y.
        virtual void run(int32_t left, int32_t y, int32_t right) = 0;

    protected:
        ~RunSink() = default;
    };

    FontFile() = default;

    // Checks the whole file. The bytes must stay valid and unchanged while the
    // FontFile is used.
    FontError parse(uint8_t const* data, uint32_t size);

    uint32_t height() const { return m_height; }
    uint32_t ascent() const { return m_ascent; }
    uint32_t advance(uint8_t code) const { return m_data[headerSize + entrySize * code]; }
    uint32_t bitmapWidth(uint8_t code) const { return m_data[headerSize + entrySize * code + 1]; }
    int32_t bitmapLeft(uint8_t code) const { return int8_t(m_data[headerSize + entrySize * code + 2]); }
    // Whether the bitmap's pixel (x, y) is inked; false outside the bitmap.
    bool inked(uint8_t code, uint32_t x, uint32_t y) const;
    // The sum of the advances of the characters.
    uint32_t textWidth(char const* text, uint32_t length) const;
    // Hands the sink the inked runs of the text drawn with its top-left corner at (left, top).
    void drawRuns(int32_t left, int32_t top, char const* text, uint32_t length, RunSink& sink) const;

private:
    uint8_t const* m_data = nullptr;
    uint32_t m_height = 0;
    uint32_t m_ascent = 0;
    uint32_t m_bitmapOffset[codes] = {};
};
