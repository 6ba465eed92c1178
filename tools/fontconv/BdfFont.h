#pragma once

// A bitmap font in the text form of the X bitmap font files, as far as the font
// converter needs it: the line's ascent and descent and, per encoding, the
// advance, the bounding box and the rows of ink.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class BdfFont {
public:
    struct Glyph {
        int32_t advance = 0; // DWIDTH x
        int32_t width = 0; // BBX
        int32_t height = 0;
        int32_t left = 0; // from the pen
        int32_t bottom = 0; // from the base line, up
        std::vector<std::vector<bool>> rows; // top row first, width pixels each
    };

    // Parses the text; on failure answers false with a message naming the line.
    bool parse(std::string const& text, std::string& error);

    int32_t ascent() const { return m_ascent; }
    int32_t descent() const { return m_descent; }
    // By encoding; glyphs without an encoding (-1) are left out.
    std::map<int32_t, Glyph> const& glyphs() const { return m_glyphs; }

private:
    int32_t m_ascent = -1;
    int32_t m_descent = -1;
    std::map<int32_t, Glyph> m_glyphs;
};
