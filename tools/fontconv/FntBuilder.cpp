#include "tools/fontconv/FntBuilder.h"

#include "platform/osfontfile/FontFile.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint8_t blankOnePixel = 0x80;
constexpr uint8_t noBreakSpace = 0xA0;

struct Cell {
    uint8_t advance = 0;
    uint8_t width = 0;
    int8_t left = 0;
    std::vector<std::string> rows; // packed rows, height of them when width > 0
};

} // namespace

bool FntBuilder::build(BdfFont const& font, std::string& bytes, std::string& error)
{
    int32_t ascent = font.ascent();
    int32_t descent = font.descent();
    for (auto const& [code, glyph] : font.glyphs()) {
        if (code >= int32_t(FontFile::codes) || glyph.width == 0 || glyph.height == 0)
            continue;
        ascent = std::max(ascent, glyph.bottom + glyph.height);
        descent = std::max(descent, -glyph.bottom);
    }
    int32_t const height = ascent + descent;
    if (height < 1 || height > 255 || ascent > 255) {
        error = "line height " + std::to_string(height) + " does not fit the font form";
        return false;
    }
    std::vector<Cell> cells(FontFile::codes);
    for (auto const& [code, glyph] : font.glyphs()) {
        if (code >= int32_t(FontFile::codes))
            continue;
        if (glyph.advance > 255 || glyph.width > 255 || glyph.left < -128 || glyph.left > 127) {
            error = "glyph " + std::to_string(code) + " does not fit the font form";
            return false;
        }
        Cell& cell = cells[code];
        cell.advance = uint8_t(glyph.advance);
        cell.width = uint8_t(glyph.width);
        cell.left = int8_t(glyph.left);
        if (cell.width == 0)
            continue;
        uint32_t const rowBytes = (cell.width + 7) / 8;
        cell.rows.assign(height, std::string(rowBytes, '\0'));
        // The glyph's top row sits this many rows below the line's top.
        int32_t const top = ascent - (glyph.bottom + glyph.height);
        for (int32_t y = 0; y < glyph.height; ++y) {
            int32_t const row = top + y;
            for (int32_t x = 0; x < glyph.width; ++x) {
                if (!glyph.rows[y][x])
                    continue;
                char& byte = cell.rows[row][x / 8];
                byte = char(uint8_t(byte) | (0x80u >> (x % 8)));
            }
        }
    }
    cells[blankOnePixel] = Cell();
    cells[blankOnePixel].advance = 1;
    if (font.glyphs().count(noBreakSpace) == 0) {
        cells[noBreakSpace] = Cell();
        cells[noBreakSpace].advance = cells[' '].advance;
    }

    bytes = "KFNT";
    bytes += char(FontFile::version);
    bytes += char(height);
    bytes += char(ascent);
    bytes += '\0';
    for (Cell const& cell : cells) {
        bytes += char(cell.advance);
        bytes += char(cell.width);
        bytes += char(cell.left);
    }
    for (Cell const& cell : cells)
        for (std::string const& row : cell.rows)
            bytes += row;
    FontFile check;
    FontError const status = check.parse(reinterpret_cast<uint8_t const*>(bytes.data()), uint32_t(bytes.size()));
    if (status != FontError::none) {
        error = std::string("made a broken font: ") + fontErrorText(status);
        return false;
    }
    return true;
}
