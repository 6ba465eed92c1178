#include "tools/iconmaker/GifWriter.h"

namespace GifWriter {
namespace {

constexpr uint32_t colourBits = 4;
constexpr uint32_t clearCode = 1u << colourBits;
constexpr uint32_t endCode = clearCode + 1;
constexpr uint32_t codeWidth = colourBits + 1;
// Each literal after the first of a run adds a table entry; a new clear comes
// before the entries would reach the next code width.
constexpr uint32_t literalsPerClear = 10;

void le16(std::string& out, uint32_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8 & 0xFF);
}

class BitPacker {
public:
    void put(uint32_t code)
    {
        m_bits |= code << m_count;
        m_count += codeWidth;
        while (m_count >= 8) {
            m_bytes += char(m_bits & 0xFF);
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    std::string finish()
    {
        if (m_count)
            m_bytes += char(m_bits & 0xFF);
        return m_bytes;
    }

private:
    uint32_t m_bits = 0;
    uint32_t m_count = 0;
    std::string m_bytes;
};

}

std::string encode(Picture const& picture)
{
    uint32_t const colours = 1u << colourBits;
    if (picture.width == 0 || picture.height == 0 || picture.width > 0xFFFF || picture.height > 0xFFFF
        || picture.palette.empty() || picture.palette.size() > colours
        || picture.pixels.size() != size_t(picture.width) * picture.height
        || picture.transparent >= int32_t(picture.palette.size()))
        return std::string();
    for (uint8_t index : picture.pixels)
        if (index >= picture.palette.size())
            return std::string();

    std::string out = "GIF89a";
    le16(out, picture.width);
    le16(out, picture.height);
    out += char(0x80 | (colourBits - 1) << 4 | (colourBits - 1)); // global palette of 16 entries
    out += '\0';                                                  // background index
    out += '\0';                                                  // no aspect ratio
    for (uint32_t i = 0; i < colours; ++i) {
        uint32_t const rgb = i < picture.palette.size() ? picture.palette[i] : 0;
        out += char(rgb >> 16 & 0xFF);
        out += char(rgb >> 8 & 0xFF);
        out += char(rgb & 0xFF);
    }
    if (picture.transparent >= 0) {
        out += "\x21\xF9\x04\x01";
        le16(out, 0);
        out += char(picture.transparent);
        out += '\0';
    }
    out += '\x2C';
    le16(out, 0);
    le16(out, 0);
    le16(out, picture.width);
    le16(out, picture.height);
    out += '\0'; // no local palette, not interlaced
    out += char(colourBits);

    BitPacker packer;
    uint32_t run = literalsPerClear;
    for (uint8_t index : picture.pixels) {
        if (run == literalsPerClear) {
            packer.put(clearCode);
            run = 0;
        }
        packer.put(index);
        ++run;
    }
    packer.put(endCode);
    std::string const data = packer.finish();
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string const block = data.substr(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += '\x3B';
    return out;
}

}
