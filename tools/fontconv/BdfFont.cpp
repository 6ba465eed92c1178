#include "tools/fontconv/BdfFont.h"

#include <sstream>

namespace {

// The largest glyph box taken: far beyond any bitmap font, small enough for int math.
constexpr int32_t maxBox = 4096;

bool hexDigit(char c, uint32_t& value)
{
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else
        return false;
    return true;
}

} // namespace

bool BdfFont::parse(std::string const& text, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    auto fail = [&](std::string const& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    bool inGlyph = false;
    int32_t encoding = -1;
    Glyph glyph;
    bool haveBox = false;
    bool started = false;
    int32_t boxAscent = -1;
    int32_t boxDescent = -1;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "STARTFONT") {
            started = true;
        } else if (!started) {
            return fail("not a bitmap font file");
        } else if (keyword == "FONT_ASCENT" && !inGlyph) {
            if (!(words >> m_ascent) || m_ascent < 0 || m_ascent > maxBox)
                return fail("bad FONT_ASCENT");
        } else if (keyword == "FONT_DESCENT" && !inGlyph) {
            if (!(words >> m_descent) || m_descent < 0 || m_descent > maxBox)
                return fail("bad FONT_DESCENT");
        } else if (keyword == "FONTBOUNDINGBOX" && !inGlyph) {
            int32_t width, height, left, bottom;
            if (!(words >> width >> height >> left >> bottom) || height < 0 || height > maxBox || bottom < -maxBox
                || bottom > maxBox)
                return fail("bad FONTBOUNDINGBOX");
            boxAscent = height + bottom;
            boxDescent = -bottom;
        } else if (keyword == "STARTCHAR") {
            if (inGlyph)
                return fail("STARTCHAR inside a glyph");
            inGlyph = true;
            encoding = -1;
            glyph = Glyph();
            haveBox = false;
        } else if (keyword == "ENCODING" && inGlyph) {
            if (!(words >> encoding))
                return fail("bad ENCODING");
        } else if (keyword == "DWIDTH" && inGlyph) {
            if (!(words >> glyph.advance) || glyph.advance < 0 || glyph.advance > maxBox)
                return fail("bad DWIDTH");
        } else if (keyword == "BBX" && inGlyph) {
            if (!(words >> glyph.width >> glyph.height >> glyph.left >> glyph.bottom) || glyph.width < 0
                || glyph.width > maxBox || glyph.height < 0 || glyph.height > maxBox || glyph.left < -maxBox
                || glyph.left > maxBox || glyph.bottom < -maxBox || glyph.bottom > maxBox)
                return fail("bad BBX");
            haveBox = true;
        } else if (keyword == "BITMAP" && inGlyph) {
            if (!haveBox)
                return fail("BITMAP before BBX");
            for (int32_t row = 0; row < glyph.height; ++row) {
                if (!std::getline(lines, line))
                    return fail("bitmap ends early");
                ++number;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.size() * 4 < size_t(glyph.width))
                    return fail("bitmap row too short");
                std::vector<bool> pixels(glyph.width);
                for (int32_t x = 0; x < glyph.width; ++x) {
                    uint32_t digit;
                    if (!hexDigit(line[x / 4], digit))
                        return fail("bad bitmap row");
                    pixels[x] = (digit & (8u >> (x % 4))) != 0;
                }
                glyph.rows.push_back(std::move(pixels));
            }
        } else if (keyword == "ENDCHAR") {
            if (!inGlyph)
                return fail("ENDCHAR outside a glyph");
            if (!haveBox || int32_t(glyph.rows.size()) != glyph.height)
                return fail("glyph without its bitmap");
            inGlyph = false;
            if (encoding >= 0)
                m_glyphs[encoding] = glyph;
        }
    }
    if (!started)
        return fail("not a bitmap font file");
    if (inGlyph)
        return fail("file ends inside a glyph");
    if (m_ascent < 0)
        m_ascent = boxAscent;
    if (m_descent < 0)
        m_descent = boxDescent;
    if (m_ascent < 0 || m_descent < 0)
        return fail("no ascent and descent");
    return true;
}
