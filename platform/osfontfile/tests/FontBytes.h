#pragma once

// Builds ".fnt" files for the font tests: a line height, an ascent and, per code,
// an advance and the glyph's rows as strings of '#' (inked) and '.'.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TestGlyph {
    uint8_t advance;
    int8_t left;
    std::vector<std::string> rows; // all of one width; fewer rows than the height leave the rest blank
};

inline std::string fontBytes(uint8_t height, uint8_t ascent, std::map<uint8_t, TestGlyph> const& glyphs)
{
    std::string bytes = "KFNT";
    bytes += char(1);
    bytes += char(height);
    bytes += char(ascent);
    bytes += char(0);
    for (uint32_t code = 0; code < 256; ++code) {
        auto found = glyphs.find(uint8_t(code));
        uint8_t width = found == glyphs.end() || found->second.rows.empty() ? 0 : found->second.rows[0].size();
        bytes += char(found == glyphs.end() ? 0 : found->second.advance);
        bytes += char(width);
        bytes += char(found == glyphs.end() ? 0 : found->second.left);
    }
    for (uint32_t code = 0; code < 256; ++code) {
        auto found = glyphs.find(uint8_t(code));
        if (found == glyphs.end() || found->second.rows.empty())
            continue;
        uint32_t const width = found->second.rows[0].size();
        for (uint32_t y = 0; y < height; ++y) {
            std::string row((width + 7) / 8, '\0');
            if (y < found->second.rows.size())
                for (uint32_t x = 0; x < width; ++x)
                    if (found->second.rows[y][x] == '#')
                        row[x / 8] = char(uint8_t(row[x / 8]) | (0x80 >> (x % 8)));
            bytes += row;
        }
    }
    return bytes;
}
