/*
 * Validates a bitmap font once and then answers width, pixel and drawing requests straight from
 * the caller's bytes. parse has to succeed first: it works out where each bitmap starts and sets
 * m_data only after the last check, and the reading methods here assert on that pointer. drawRuns
 * finds inked pixels through inked and passes them to the sink as horizontal runs.
 */
#include "platform/osfontfile/FontFile.h"

#include "runtime/Assert.h"

char const* fontErrorText(FontError error)
{
    switch (error) {
    case FontError::none:
        return "no error";
    case FontError::tooSmall:
        return "shorter than the font header";
    case FontError::noMagic:
        return "not a font file";
    case FontError::wrongVersion:
        return "unknown font file version";
    case FontError::zeroHeight:
        return "line height 0";
    case FontError::ascentPastHeight:
        return "ascent greater than the line height";
    case FontError::reservedNotZero:
        return "reserved header byte not 0";
    case FontError::bitmapsPastEnd:
        return "bitmaps run past the end of the file";
    case FontError::bytesAfterBitmaps:
        return "bytes after the last bitmap";
    }
    return "unknown font error";
}

namespace {

// Rounds up to whole bytes: 8 columns take 1 byte, 9 take 2, and a width of 0 takes none.
uint32_t rowBytes(uint32_t width)
{
    return (width + 7) / 8;
}

} // namespace

FontError FontFile::parse(uint8_t const* data, uint32_t size)
{
    // Cleared before any check, so a failed parse on a reused object does not leave the earlier
    // font in place.
    m_data = nullptr;
    m_height = 0;
    m_ascent = 0;
    // Every header and table read below lies under bitmapsOffset, so this one comparison covers
    // them all.
    if (!data || size < bitmapsOffset)
        return FontError::tooSmall;
    if (data[0] != 'K' || data[1] != 'F' || data[2] != 'N' || data[3] != 'T')
        return FontError::noMagic;
    if (data[4] != version)
        return FontError::wrongVersion;
    if (data[5] == 0)
        return FontError::zeroHeight;
    if (data[6] > data[5])
        return FontError::ascentPastHeight;
    if (data[7] != 0)
        return FontError::reservedNotZero;
    uint32_t const height = data[5];
    // At most 256 * 255 * 32 bytes of bitmaps: the sum cannot overflow.
    uint32_t offset = bitmapsOffset;
    for (uint32_t code = 0; code < codes; ++code) {
        // The file stores no bitmap positions, so they are summed from the widths. With height 4,
        // a glyph 9 columns wide moves the offset on by 4 * 2 = 8 bytes.
        m_bitmapOffset[code] = offset;
        offset += height * rowBytes(data[headerSize + entrySize * code + 1]);
        if (offset > size)
            return FontError::bitmapsPastEnd;
    }
    if (offset != size)
        return FontError::bytesAfterBitmaps;
    m_data = data;
    m_height = height;
    m_ascent = data[6];
    return FontError::none;
}

bool FontFile::inked(uint8_t code, uint32_t x, uint32_t y) const
{
    KORVANE_ASSERT(m_data);
    uint32_t const width = bitmapWidth(code);
    // The width test also hides padding: in a 9-column bitmap, x = 9 would otherwise read an
    // unused bit of the row's second byte.
    if (x >= width || y >= m_height)
        return false;
    // For x = 8 this picks the row's second byte, and the mask below is 0x80, its leftmost pixel.
    uint8_t const byte = m_data[m_bitmapOffset[code] + y * rowBytes(width) + x / 8];
    return (byte & (0x80u >> (x % 8))) != 0;
}

uint32_t FontFile::textWidth(char const* text, uint32_t length) const
{
    KORVANE_ASSERT(m_data);
    uint32_t width = 0;
    // Without the cast, a character above 127 would become a negative number where char is signed.
    for (uint32_t i = 0; i < length; ++i)
        width += advance(uint8_t(text[i]));
    return width;
}

// Runs come glyph by glyph, then by row from the top, then from left to right. Overlapping glyphs
// may report the same pixel twice.
void FontFile::drawRuns(int32_t left, int32_t top, char const* text, uint32_t length, RunSink& sink) const
{
    KORVANE_ASSERT(m_data);
    int32_t pen = left;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t const code = uint8_t(text[i]);
        uint32_t const width = bitmapWidth(code);
        // The left offset shifts this glyph's bitmap only; the pen itself moves by the advance.
        int32_t const start = pen + bitmapLeft(code);
        for (uint32_t y = 0; y < m_height; ++y) {
            uint32_t x = 0;
            while (x < width) {
                if (!inked(code, x, y)) {
                    ++x;
                    continue;
                }
                // Extends the run to its last inked column, so "#.......#" gives the runs 0 to 0
                // and 8 to 8.
                uint32_t end = x;
                while (end + 1 < width && inked(code, end + 1, y))
                    ++end;
                sink.run(start + int32_t(x), top + int32_t(y), start + int32_t(end));
                x = end + 1;
            }
        }
        pen += int32_t(advance(code));
    }
}
