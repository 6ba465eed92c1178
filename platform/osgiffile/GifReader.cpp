/*
 * Decodes a GIF held in memory frame by frame onto a canvas the caller owns. parse() takes the
 * header and global palette; each nextFrame() then walks the blocks, keeps what a graphic control
 * extension says for the next image, and hands the image to decodeImage(), which undoes the
 * previous frame as asked and sends LZW output through putPixel(). m_position is the shared read
 * cursor and stays at or below m_size, since have() is asked before bytes are taken. The first
 * error is stored in m_error and ends further decoding until parse() runs again.
 */
#include "platform/osgiffile/GifReader.h"

#include "runtime/Assert.h"

char const* gifErrorText(GifError error)
{
    switch (error) {
    case GifError::none:
        return "no error";
    case GifError::noMoreFrames:
        return "no more frames";
    case GifError::tooSmall:
        return "shorter than a GIF header";
    case GifError::noSignature:
        return "not a GIF file";
    case GifError::emptyScreen:
        return "logical screen without pixels";
    case GifError::screenTooLarge:
        return "logical screen too large";
    case GifError::frameTooLarge:
        return "frame too large";
    case GifError::truncated:
        return "file ends inside a block";
    case GifError::unknownBlock:
        return "unknown block";
    case GifError::badExtension:
        return "graphic control extension of the wrong size";
    case GifError::noPalette:
        return "image without a palette";
    case GifError::badCodeSize:
        return "LZW code size outside 2 to 8";
    case GifError::codePastTable:
        return "LZW code past the table";
    case GifError::imageDataShort:
        return "image data ends before the last pixel";
    case GifError::noScratch:
        return "no canvas to keep the previous picture";
    }
    return "unknown GIF error";
}

namespace {

constexpr uint8_t extensionIntroducer = 0x21;
constexpr uint8_t imageSeparator = 0x2C;
constexpr uint8_t trailer = 0x3B;
constexpr uint8_t graphicControlLabel = 0xF9;
constexpr uint32_t disposeToBackground = 2;
constexpr uint32_t disposeToPrevious = 3;

uint32_t le16(uint8_t const* bytes)
{
    return bytes[0] | uint32_t(bytes[1]) << 8;
}

// The canvas row of the n-th row stored in an interlaced image of that height:
// rows 0, 8, 16 ..., then 4, 12 ..., then 2, 6 ..., then 1, 3 ...
uint32_t interlacedRow(uint32_t n, uint32_t height)
{
    // For height 10 the first three passes hold 2, 1 and 2 rows, leaving 5 for the last: stored
    // row 4 skips the first 3 and becomes 2 + 1 * 4 = 6.
    uint32_t const pass1 = (height + 7) / 8;
    if (n < pass1)
        return n * 8;
    n -= pass1;
    uint32_t const pass2 = (height + 3) / 8;
    if (n < pass2)
        return 4 + n * 8;
    n -= pass2;
    uint32_t const pass3 = (height + 1) / 4;
    if (n < pass3)
        return 2 + n * 4;
    n -= pass3;
    return 1 + n * 2;
}

} // namespace

GifError GifReader::fail(GifError error)
{
    // Kept so that later nextFrame() calls return the same error instead of reading on from the
    // middle of a block.
    m_error = error;
    return error;
}

GifError GifReader::parse(uint8_t const* data, uint32_t size)
{
    // Field by field: the reader is too large for a temporary on a thread's stack.
    m_position = 0;
    m_width = 0;
    m_height = 0;
    m_global = { nullptr, 0 };
    m_error = GifError::none;
    m_frames = 0;
    m_nextDisposal = 0;
    m_nextTransparent = -1;
    m_pendingDisposal = 0;
    m_pendingArea = { 0, 0, 0, 0 };
    m_transparent = -1;
    m_data = data;
    // Null data counts as zero bytes, so the size check below returns before data is read.
    m_size = data ? size : 0;
    if (m_size < 13)
        return fail(GifError::tooSmall);
    if (data[0] != 'G' || data[1] != 'I' || data[2] != 'F' || data[3] != '8' || (data[4] != '7' && data[4] != '9')
        || data[5] != 'a')
        return fail(GifError::noSignature);
    m_width = le16(data + 6);
    m_height = le16(data + 8);
    if (m_width == 0 || m_height == 0)
        return fail(GifError::emptyScreen);
    // Both sides are at most 65535, so the product stays below 2^32 and cannot wrap.
    if (m_width * m_height > maxPixels)
        return fail(GifError::screenTooLarge);
    uint8_t const packed = data[10];
    m_position = 13;
    if (packed & 0x80) {
        // The low three bits give 2 to 256 entries: 7 means 2 << 7 = 256 colours, 768 bytes.
        uint32_t const count = 2u << (packed & 7);
        if (!have(3 * count))
            return fail(GifError::truncated);
        m_global = { data + m_position, count };
        m_position += 3 * count;
    }
    return GifError::none;
}

GifError GifReader::skipSubBlocks()
{
    for (;;) {
        if (!have(1))
            return fail(GifError::truncated);
        uint32_t const length = m_data[m_position++];
        if (length == 0)
            return GifError::none;
        if (!have(length))
            return fail(GifError::truncated);
        m_position += length;
    }
}

GifError GifReader::readExtension()
{
    if (!have(1))
        return fail(GifError::truncated);
    uint8_t const label = m_data[m_position++];
    if (label != graphicControlLabel)
        return skipSubBlocks();
    if (!have(1))
        return fail(GifError::truncated);
    if (m_data[m_position] != 4)
        return fail(GifError::badExtension);
    if (!have(5))
        return fail(GifError::truncated);
    uint8_t const packed = m_data[m_position + 1];
    // A packed byte of 0x0D gives disposal 3 and, with bit 0 set, a transparent index from the
    // fourth data byte; -1 stands for none.
    m_nextDisposal = (packed >> 2) & 7;
    m_nextTransparent = (packed & 1) ? int32_t(m_data[m_position + 4]) : -1;
    m_position += 5;
    return skipSubBlocks();
}

bool GifReader::needsScratch() const
{
    if (m_error != GifError::none)
        return false;
    // Walks the blocks before the next image without taking anything from them.
    uint32_t position = m_position;
    // Starts from what an extension already read has left; the last graphic control extension
    // before the image wins, as in readExtension().
    uint32_t disposal = m_nextDisposal;
    auto skip = [&]() {
        while (position < m_size) {
            uint32_t const length = m_data[position++];
            if (length == 0)
                return true;
            if (length > m_size - position)
                return false;
            position += length;
        }
        return false;
    };
    while (position < m_size) {
        uint8_t const introducer = m_data[position++];
        if (introducer == imageSeparator)
            return disposal == disposeToPrevious;
        // A trailer, an unknown byte or a cut-off extension answers false here; nextFrame() reads
        // the same bytes and reports them.
        if (introducer != extensionIntroducer || position >= m_size)
            return false;
        uint8_t const label = m_data[position++];
        if (label == graphicControlLabel && m_size - position >= 5 && m_data[position] == 4) {
            disposal = (m_data[position + 1] >> 2) & 7;
            position += 5;
        }
        if (!skip())
            return false;
    }
    return false;
}

void GifReader::dispose(uint32_t* canvas, uint32_t const* scratch)
{
    Area const& area = m_pendingArea;
    if (m_pendingDisposal != disposeToBackground && m_pendingDisposal != disposeToPrevious)
        return;
    for (uint32_t y = area.top; y < area.top + area.height && y < m_height; ++y)
        for (uint32_t x = area.left; x < area.left + area.width && x < m_width; ++x) {
            uint32_t const at = y * m_width + x;
            // Background here means transparent 0, not a palette colour. The other case reads the
            // copy made while the previous frame was decoded, so the scratch canvas must keep its
            // contents between the two calls.
            canvas[at] = m_pendingDisposal == disposeToPrevious ? scratch[at] : 0;
        }
}

GifError GifReader::nextFrame(uint32_t* canvas, uint32_t* scratch)
{
    KORVANE_ASSERT(m_data && canvas);
    if (m_error != GifError::none)
        return m_error;
    for (;;) {
        if (!have(1))
            return fail(GifError::truncated);
        uint8_t const introducer = m_data[m_position++];
        if (introducer == trailer)
            return fail(GifError::noMoreFrames);
        if (introducer == imageSeparator)
            return decodeImage(canvas, scratch);
        if (introducer != extensionIntroducer)
            return fail(GifError::unknownBlock);
        GifError const status = readExtension();
        if (status != GifError::none)
            return status;
    }
}

GifError GifReader::decodeImage(uint32_t* canvas, uint32_t* scratch)
{
    if (!have(9))
        return fail(GifError::truncated);
    uint8_t const* descriptor = m_data + m_position;
    Area const area = { le16(descriptor), le16(descriptor + 2), le16(descriptor + 4), le16(descriptor + 6) };
    uint8_t const packed = descriptor[8];
    m_position += 9;
    if (area.width * area.height > maxPixels)
        return fail(GifError::frameTooLarge);
    Palette palette = m_global;
    if (packed & 0x80) {
        uint32_t const count = 2u << (packed & 7);
        if (!have(3 * count))
            return fail(GifError::truncated);
        palette = { m_data + m_position, count };
        m_position += 3 * count;
    }
    if (!palette.colours)
        return fail(GifError::noPalette);
    if (!have(1))
        return fail(GifError::truncated);
    uint32_t const minimumCodeSize = m_data[m_position++];
    if (minimumCodeSize < 2 || minimumCodeSize > 8)
        return fail(GifError::badCodeSize);
    uint32_t const disposal = m_nextDisposal;
    if (disposal == disposeToPrevious && !scratch)
        return fail(GifError::noScratch);

    if (m_frames == 0)
        for (uint32_t i = 0; i < m_width * m_height; ++i)
            canvas[i] = 0;
    else
        dispose(canvas, scratch);
    // The copy is taken after the old frame's disposal and before the new one draws: earlier it
    // would still hold the pixels about to be disposed of, later the pixels to be undone.
    if (disposal == disposeToPrevious)
        for (uint32_t i = 0; i < m_width * m_height; ++i)
            scratch[i] = canvas[i];

    m_transparent = m_nextTransparent;
    GifError const status = decodeLzw(minimumCodeSize, area, palette, (packed & 0x40) != 0, canvas);
    if (status != GifError::none)
        return fail(status);
    // Recorded only after a successful decode; the next call acts on them before it draws. The
    // extension's values are then reset, because they apply to a single image.
    m_pendingDisposal = disposal;
    m_pendingArea = area;
    m_nextDisposal = 0;
    m_nextTransparent = -1;
    ++m_frames;
    return GifError::none;
}

void GifReader::putPixel(uint32_t* canvas, Area const& area, Palette const& palette, uint32_t index, uint32_t column,
                         uint32_t row)
{
    // Indices are at most 255, so -1 matches none of them. A match keeps what the canvas already
    // shows.
    if (int32_t(index) == m_transparent)
        return;
    uint32_t const x = area.left + column;
    uint32_t const y = area.top + row;
    if (x >= m_width || y >= m_height)
        return;
    uint32_t colour = 0xFF000000u; // an index past the palette shows black
    if (index < palette.count) {
        uint8_t const* rgb = palette.colours + 3 * index;
        colour |= uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    canvas[y * m_width + x] = colour;
}

GifError GifReader::decodeLzw(uint32_t minimumCodeSize, Area area, Palette palette, bool interlaced, uint32_t* canvas)
{
    // With a minimum size of 2, codes 0 to 3 are single indices, 4 clears, 5 ends, and new strings
    // start at 6 with 3-bit codes. Each new entry stores the previous code as prefix, its last
    // byte as suffix and its first byte, so a string is rebuilt by following prefixes down to a
    // code below clearCode.
    uint32_t const clearCode = 1u << minimumCodeSize;
    uint32_t const endCode = clearCode + 1;
    uint32_t codeSize = minimumCodeSize + 1;
    uint32_t nextCode = clearCode + 2;
    int32_t previous = -1;
    for (uint32_t code = 0; code < clearCode; ++code) {
        m_suffix[code] = uint8_t(code);
        m_first[code] = uint8_t(code);
    }

    uint64_t const pixels = uint64_t(area.width) * area.height;
    uint64_t done = 0;
    uint32_t column = 0;
    uint32_t storedRow = 0;
    auto emit = [&](uint8_t index) {
        // A string may run past the last pixel; the surplus is dropped so that no row beyond the
        // image is computed.
        if (done >= pixels)
            return;
        putPixel(canvas, area, palette, index, column, interlaced ? interlacedRow(storedRow, area.height) : storedRow);
        ++done;
        if (++column == area.width) {
            column = 0;
            ++storedRow;
        }
    };

    // Codes are packed from the least significant bit on, across sub-blocks.
    uint32_t blockLeft = 0;
    bool blocksEnded = false;
    uint32_t bits = 0;
    uint32_t bitCount = 0;
    auto readCode = [&](uint32_t& code) {
        // With 3-bit codes the byte 0x8C yields 4, then 1, and leaves two bits, above which the
        // next byte is added. At most 11 bits wait when a byte is added, so 32 bits are enough.
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                if (blocksEnded || !have(1))
                    return false;
                blockLeft = m_data[m_position++];
                if (blockLeft == 0) {
                    blocksEnded = true;
                    return false;
                }
                if (!have(blockLeft))
                    return false;
            }
            bits |= uint32_t(m_data[m_position++]) << bitCount;
            --blockLeft;
            bitCount += 8;
        }
        code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        bitCount -= codeSize;
        return true;
    };

    while (done < pixels) {
        uint32_t code;
        if (!readCode(code))
            return blocksEnded ? GifError::imageDataShort : GifError::truncated;
        if (code == clearCode) {
            codeSize = minimumCodeSize + 1;
            nextCode = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode)
            return GifError::imageDataShort;
        // The first code after the start or a clear must be a single index, and it adds no entry,
        // as there is no previous string to extend.
        if (previous < 0) {
            if (code >= clearCode)
                return GifError::codePastTable;
            emit(uint8_t(code));
            previous = int32_t(code);
            continue;
        }
        uint32_t walk = code;
        uint32_t depth = 0;
        uint8_t firstOfCode;
        if (code < nextCode) {
            firstOfCode = m_first[code];
        } else if (code == nextCode && nextCode < GifLzw::maxCodes) {
            // The string of the previous code and its own first byte.
            firstOfCode = m_first[previous];
            // The code names the entry about to be made: after index 1, code 6 with nextCode 6
            // means the string 1, 1. Its last byte is pushed here, and the walk over the previous
            // code supplies the rest.
            m_stack[depth++] = firstOfCode;
            walk = uint32_t(previous);
        } else {
            return GifError::codePastTable;
        }
        if (nextCode < GifLzw::maxCodes) {
            // previous is below nextCode here, so each prefix points to a lower code and the walk
            // below ends.
            m_prefix[nextCode] = uint16_t(previous);
            m_suffix[nextCode] = firstOfCode;
            m_first[nextCode] = m_first[previous];
            ++nextCode;
            // With 3-bit codes, adding entry 7 makes nextCode 8, and the next code is read with 4
            // bits. Once nextCode is 4096 adding stops and the width stays 12 until a clear code.
            if (nextCode == (1u << codeSize) && codeSize < 12)
                ++codeSize;
        }
        // Every string is shorter than the table, so the stack holds it.
        while (walk >= clearCode) {
            KORVANE_ASSERT(depth < GifLzw::maxCodes);
            m_stack[depth++] = m_suffix[walk];
            walk = m_prefix[walk];
        }
        m_stack[depth++] = uint8_t(walk);
        // The walk collects the string from its last byte to its first; popping the stack restores
        // pixel order.
        while (depth > 0)
            emit(m_stack[--depth]);
        previous = int32_t(code);
    }
    // The rest of the data (an end code, padding) is not needed.
    if (blocksEnded)
        return GifError::none;
    // The last pixel may come in the middle of a sub-block: its rest must be passed so that
    // skipSubBlocks() starts at a length byte and the next frame at a block introducer.
    while (blockLeft > 0) {
        if (!have(blockLeft))
            return GifError::truncated;
        m_position += blockLeft;
        blockLeft = 0;
    }
    GifError const status = skipSubBlocks();
    return status == GifError::none ? GifError::none : GifError::truncated;
}
