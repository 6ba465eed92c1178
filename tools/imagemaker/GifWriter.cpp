/*
 * Turns frames of 32-bit pixels into a GIF file held in memory. write goes over the pixels twice:
 * first to check the sizes and collect one palette for all frames, then to replace each pixel by
 * its palette index. encode packs those indexes as LZW codes through BitPacker, and subBlocks cuts
 * the result into the length-prefixed pieces the format asks for. Nothing is output before the
 * checks have passed, so a failure returns an empty vector with the reason in error.
 */
#include "tools/imagemaker/GifWriter.h"
#include "platform/osgiffile/GifReader.h"

#include <algorithm>
#include <map>

namespace {

constexpr uint32_t noCode = 0xFFFF;

// Packs codes of varying width into bytes, lowest bits first, as GIF wants them. Fewer than 8 bits
// stay in the buffer between calls, so a code of up to 12 bits fits easily. The 3-bit codes 4, 0,
// 5 give the bytes 0x44 and 0x01.
class BitPacker {
public:
    void put(uint32_t code, uint32_t width)
    {
        m_buffer |= code << m_used;
        m_used += width;
        while (m_used >= 8) {
            m_bytes.push_back(uint8_t(m_buffer));
            m_buffer >>= 8;
            m_used -= 8;
        }
    }

    std::vector<uint8_t> finish()
    {
        // The last byte is filled up with zero bits.
        if (m_used > 0)
            m_bytes.push_back(uint8_t(m_buffer));
        m_buffer = 0;
        m_used = 0;
        return std::move(m_bytes);
    }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_buffer = 0;
    uint32_t m_used = 0;
};

void le16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Image data in sub-blocks of at most 255 bytes, then the terminator.
void subBlocks(std::vector<uint8_t>& out, std::vector<uint8_t> const& data)
{
    // 600 bytes become blocks of 255, 255 and 90. Empty data leaves just the terminator, as a zero
    // length ends the list.
    for (size_t at = 0; at < data.size(); at += 255) {
        size_t const count = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(count));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + count));
    }
    out.push_back(0);
}

}

// Greedy LZW: prefix is the code of the longest known string so far, and a code is written only
// when the next index does not extend it. With a minimum code size of 2, the indexes 0, 0, 0 give
// the codes 4 (clear), 0, 6 (the new string 0, 0) and 5 (end). Each index has to be below clear,
// or it would be taken for a control code or a string.
std::vector<uint8_t> GifWriter::encode(std::vector<uint8_t> const& indexes, uint32_t minimumCodeSize)
{
    uint32_t const clear = 1u << minimumCodeSize;
    uint32_t const end = clear + 1;
    // The string table: the code of (prefix code, next index), noCode when absent.
    std::vector<uint16_t> table(size_t(GifLzw::maxCodes) * 256, uint16_t(noCode));
    BitPacker bits;
    uint32_t width = minimumCodeSize + 1;
    uint32_t next = end + 1;
    auto reset = [&] {
        std::fill(table.begin(), table.end(), uint16_t(noCode));
        width = minimumCodeSize + 1;
        next = end + 1;
    };
    bits.put(clear, width);
    if (indexes.empty()) {
        bits.put(end, width);
        return bits.finish();
    }
    uint32_t prefix = indexes[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
        uint32_t const index = indexes[i];
        // A reference, so the entry found absent here can be filled in below without a second
        // lookup.
        uint16_t& entry = table[size_t(prefix) * 256 + index];
        if (entry != noCode) {
            prefix = entry;
            continue;
        }
        bits.put(prefix, width);
        if (next < GifLzw::maxCodes) {
            entry = uint16_t(next++);
            // The decoder adds its entries one code later, so it widens after this
            // code's successor: the encoder does so when the table outgrows the width.
            if (next > (1u << width) && width < 12)
                ++width;
        } else {
            // The table is full. The clear code goes out at the old width, before reset narrows
            // it, because the decoder changes its width only after reading that code.
            bits.put(clear, width);
            reset();
        }
        // The index that did not fit was not part of the written code, so it begins the next
        // string.
        prefix = index;
    }
    bits.put(prefix, width);
    bits.put(end, width);
    return bits.finish();
}

std::vector<uint8_t> GifWriter::write(uint32_t width, uint32_t height, std::vector<GifFrame> const& frames,
                                      std::string& error)
{
    // The format stores width and height in 16 bits each.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || frames.empty()) {
        error = "no frames or a size outside 1 to 65535";
        return {};
    }
    size_t const pixelCount = size_t(width) * height;
    // Palette: the opaque colours in order of appearance, the transparent index last.
    std::map<uint32_t, uint8_t> indexOf;
    std::vector<uint32_t> colours;
    bool transparent = false;
    for (GifFrame const& frame : frames) {
        if (frame.pixels.size() != pixelCount) {
            error = "a frame does not match the size";
            return {};
        }
        for (uint32_t pixel : frame.pixels) {
            if ((pixel >> 24) == 0) {
                transparent = true;
                continue;
            }
            uint32_t const colour = pixel & 0xFFFFFF;
            // Only a new colour counts towards the limit, so this test comes before the size
            // check.
            if (indexOf.count(colour))
                continue;
            if (colours.size() >= 256) {
                error = "more than 256 colours";
                return {};
            }
            indexOf[colour] = uint8_t(colours.size());
            colours.push_back(colour);
        }
    }
    // The first index after the colours. With 256 colours it would be 256, which no byte can hold,
    // hence the check below.
    uint32_t const transparentIndex = uint32_t(colours.size());
    uint32_t const used = transparentIndex + (transparent ? 1 : 0);
    if (used > 256) {
        error = "more than 256 colours with the transparent one";
        return {};
    }
    // The palette length has to be a power of two, at least 2: five used entries need 3 bits and
    // give a table of 8.
    uint32_t sizeBits = 1;
    while ((1u << sizeBits) < used)
        ++sizeBits;
    // GIF87a has no graphic control block, so only a single image without transparency can use it.
    bool const plain = frames.size() == 1 && !transparent;

    std::vector<uint8_t> out;
    std::string const signature = plain ? "GIF87a" : "GIF89a";
    out.insert(out.end(), signature.begin(), signature.end());
    le16(out, width);
    le16(out, height);
    // The top bit announces the global palette, and both 3-bit fields hold the bit count minus
    // one: 3 bits give 0xA2.
    out.push_back(uint8_t(0x80 | ((sizeBits - 1) << 4) | (sizeBits - 1)));
    out.push_back(0);
    out.push_back(0);
    for (uint32_t i = 0; i < (1u << sizeBits); ++i) {
        // Black fills the table up to its power of two, and also stands at the transparent index.
        uint32_t const colour = i < colours.size() ? colours[i] : 0;
        out.push_back(uint8_t(colour >> 16));
        out.push_back(uint8_t(colour >> 8));
        out.push_back(uint8_t(colour));
    }
    if (frames.size() > 1) {
        // Loop for ever.
        std::string const application = "NETSCAPE2.0";
        out.push_back(0x21);
        out.push_back(0xFF);
        out.push_back(11);
        out.insert(out.end(), application.begin(), application.end());
        out.push_back(3);
        out.push_back(1);
        // A loop count of 0 means endless repetition.
        le16(out, 0);
        out.push_back(0);
    }
    // The format allows no code size below 2, even for a palette of two colours.
    uint32_t const minimumCodeSize = std::max<uint32_t>(2, sizeBits);
    for (GifFrame const& frame : frames) {
        if (!plain) {
            // Each frame is whole: disposal 2 clears it before the next, so
            // transparent pixels show the background.
            out.push_back(0x21);
            out.push_back(0xF9);
            out.push_back(4);
            // Disposal sits from bit 2 upwards and the transparency flag in bit 0, so an animation
            // with transparent pixels gets 9.
            out.push_back(uint8_t((frames.size() > 1 ? 2 << 2 : 0) | (transparent ? 1 : 0)));
            le16(out, frames.size() > 1 ? frame.delay : 0);
            out.push_back(uint8_t(transparent ? transparentIndex : 0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        le16(out, 0);
        le16(out, 0);
        le16(out, width);
        le16(out, height);
        // No palette of its own and no interlacing: the frame uses the global palette, with its
        // rows in order.
        out.push_back(0);
        std::vector<uint8_t> indexes(pixelCount);
        for (size_t i = 0; i < pixelCount; ++i) {
            uint32_t const pixel = frame.pixels[i];
            // The first pass entered all opaque colours of all frames, so this lookup finds its
            // entry and does not add one.
            indexes[i] = (pixel >> 24) == 0 ? uint8_t(transparentIndex) : indexOf[pixel & 0xFFFFFF];
        }
        out.push_back(uint8_t(minimumCodeSize));
        subBlocks(out, encode(indexes, minimumCodeSize));
    }
    out.push_back(0x3B);
    return out;
}
