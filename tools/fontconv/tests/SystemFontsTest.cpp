// The system's fonts against the X bitmap fonts they were made from (the text
// forms pcf2bdf wrote): every Latin-1 glyph keeps its DWIDTH advance and all of
// its ink, and the line holds at least the source's ascent and descent.
#include "platform/osfontfile/FontFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct SourceGlyph {
    uint32_t advance = 0;
    uint32_t ink = 0;
};

struct Source {
    uint32_t ascent = 0;
    uint32_t descent = 0;
    std::map<uint32_t, SourceGlyph> glyphs;
};

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Only the lines this test compares: properties, ENCODING, DWIDTH and the hex
// rows of each bitmap, whose set bits it counts.
Source readSource(std::string const& path)
{
    Source source;
    std::istringstream lines(readFile(path));
    std::string line;
    int64_t encoding = -1;
    SourceGlyph glyph;
    bool inBitmap = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "FONT_ASCENT")
            words >> source.ascent;
        else if (keyword == "FONT_DESCENT")
            words >> source.descent;
        else if (keyword == "STARTCHAR")
            glyph = SourceGlyph(), encoding = -1;
        else if (keyword == "ENCODING")
            words >> encoding;
        else if (keyword == "DWIDTH")
            words >> glyph.advance;
        else if (keyword == "BITMAP")
            inBitmap = true;
        else if (keyword == "ENDCHAR") {
            inBitmap = false;
            if (encoding >= 0 && encoding < 256)
                source.glyphs[uint32_t(encoding)] = glyph;
        } else if (inBitmap)
            glyph.ink += __builtin_popcountll(std::stoull(keyword, nullptr, 16));
    }
    return source;
}

std::vector<std::string> fontNames()
{
    std::vector<std::string> names;
    std::istringstream list(KORVANE_FONT_NAMES);
    std::string name;
    while (std::getline(list, name, ','))
        names.push_back(name);
    return names;
}

TEST(SystemFontsTest, KeepTheSourceAdvancesAndInk)
{
    std::vector<std::string> const names = fontNames();
    ASSERT_FALSE(names.empty());
    for (std::string const& name : names) {
        SCOPED_TRACE(name);
        Source const source = readSource(std::string(KORVANE_FONT_SOURCE_COPY_DIR) + "/" + name + ".bdf");
        ASSERT_GT(source.glyphs.size(), 180u);
        std::string const bytes = readFile(std::string(KORVANE_FONT_DIR) + "/" + name + ".fnt");
        FontFile font;
        ASSERT_EQ(font.parse(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), FontError::none);
        EXPECT_GE(font.ascent(), source.ascent);
        EXPECT_GE(font.height() - font.ascent(), source.descent);
        for (uint32_t code = 0; code < 256; ++code) {
            SCOPED_TRACE(code);
            auto const found = source.glyphs.find(code);
            if (code == 0x80) {
                EXPECT_EQ(font.advance(0x80), 1u);
                continue;
            }
            if (found == source.glyphs.end()) {
                EXPECT_EQ(font.bitmapWidth(uint8_t(code)), 0u);
                continue;
            }
            EXPECT_EQ(font.advance(uint8_t(code)), found->second.advance);
            uint32_t ink = 0;
            for (uint32_t y = 0; y < font.height(); ++y)
                for (uint32_t x = 0; x < font.bitmapWidth(uint8_t(code)); ++x)
                    ink += font.inked(uint8_t(code), x, y);
            EXPECT_EQ(ink, found->second.ink);
        }
        // The no-break space the application pads with is as wide as a space.
        EXPECT_EQ(font.advance(0xA0), font.advance(' '));
    }
}

} // namespace
