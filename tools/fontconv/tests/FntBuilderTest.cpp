#include "tools/fontconv/FntBuilder.h"
#include "tools/fontconv/BdfFont.h"

#include "platform/osfontfile/FontFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ascent 3, descent 1: 'i' starts one column left of the pen, 'g' reaches below
// the base line, 'T' one row above the ascent (so the line grows to 5 rows);
// code 300 lies outside Latin-1.
std::string const sample = "STARTFONT 2.1\n"
                           "FONTBOUNDINGBOX 4 6 -1 -2\n"
                           "STARTPROPERTIES 2\nFONT_ASCENT 3\nFONT_DESCENT 1\nENDPROPERTIES\n"
                           "CHARS 5\n"
                           "STARTCHAR space\nENCODING 32\nDWIDTH 2 0\nBBX 0 0 0 0\nBITMAP\nENDCHAR\n"
                           "STARTCHAR i\nENCODING 105\nDWIDTH 1 0\nBBX 2 2 -1 0\nBITMAP\n40\nC0\nENDCHAR\n"
                           "STARTCHAR g\nENCODING 103\nDWIDTH 3 0\nBBX 2 2 0 -1\nBITMAP\nC0\n40\nENDCHAR\n"
                           "STARTCHAR T\nENCODING 84\nDWIDTH 4 0\nBBX 3 4 0 0\nBITMAP\nE0\n40\n40\n40\nENDCHAR\n"
                           "STARTCHAR wide\nENCODING 300\nDWIDTH 9 0\nBBX 1 1 0 0\nBITMAP\n80\nENDCHAR\n"
                           "ENDFONT\n";

TEST(FntBuilderTest, PlacesGlyphsOnTheLine)
{
    BdfFont bdf;
    std::string error;
    ASSERT_TRUE(bdf.parse(sample, error)) << error;
    std::string bytes;
    ASSERT_TRUE(FntBuilder::build(bdf, bytes, error)) << error;
    FontFile font;
    ASSERT_EQ(font.parse(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), FontError::none);
    EXPECT_EQ(font.height(), 5u);
    EXPECT_EQ(font.ascent(), 4u);
    EXPECT_EQ(font.advance('i'), 1u);
    EXPECT_EQ(font.bitmapLeft('i'), -1);
    // i: rows 2 and 3 of the line (its box sits on the base line).
    EXPECT_FALSE(font.inked('i', 0, 2));
    EXPECT_TRUE(font.inked('i', 1, 2));
    EXPECT_TRUE(font.inked('i', 0, 3));
    EXPECT_TRUE(font.inked('i', 1, 3));
    // g: rows 3 and 4, the second below the base line.
    EXPECT_TRUE(font.inked('g', 0, 3));
    EXPECT_TRUE(font.inked('g', 1, 4));
    EXPECT_FALSE(font.inked('g', 0, 4));
    // T: from the top row down.
    EXPECT_TRUE(font.inked('T', 0, 0));
    EXPECT_TRUE(font.inked('T', 1, 3));
    EXPECT_FALSE(font.inked('T', 0, 1));
    // The padding characters of the application.
    EXPECT_EQ(font.advance(0x80), 1u);
    EXPECT_EQ(font.bitmapWidth(0x80), 0u);
    EXPECT_EQ(font.advance(0xA0), 2u);
    EXPECT_EQ(font.advance('x'), 0u);
}

TEST(FntBuilderTest, RejectsBrokenSources)
{
    std::string const glyphStart
        = "STARTFONT 2.1\nFONT_ASCENT 3\nFONT_DESCENT 1\nSTARTCHAR a\nENCODING 97\nDWIDTH 3 0\n";
    struct Case {
        char const* what;
        std::string text;
    };
    Case const cases[] = {
        { "no header", "FONT_ASCENT 3\n" },
        { "bitmap ends early", glyphStart + "BBX 2 2 0 0\nBITMAP\n80\n" },
        { "bad hex", glyphStart + "BBX 2 1 0 0\nBITMAP\nG0\nENDCHAR\nENDFONT\n" },
        { "short row", glyphStart + "BBX 9 1 0 0\nBITMAP\nFF\nENDCHAR\nENDFONT\n" },
        { "bitmap before box", glyphStart + "BITMAP\nENDCHAR\nENDFONT\n" },
        { "negative box", glyphStart + "BBX -2 1 0 0\nBITMAP\nENDCHAR\nENDFONT\n" },
        { "ends inside a glyph", glyphStart + "BBX 1 1 0 0\nBITMAP\n80\n" },
        { "no metrics", "STARTFONT 2.1\nENDFONT\n" },
    };
    for (Case const& c : cases) {
        BdfFont bdf;
        std::string error;
        EXPECT_FALSE(bdf.parse(c.text, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Parsed, but larger than the form holds.
    for (std::string const& text : { std::string("STARTFONT 2.1\nFONT_ASCENT 200\nFONT_DESCENT 100\nENDFONT\n"),
                                     glyphStart + "BBX 1 1 -200 0\nBITMAP\n80\nENDCHAR\nENDFONT\n",
                                     std::string("STARTFONT 2.1\nFONT_ASCENT 3\nFONT_DESCENT 1\nSTARTCHAR a\n"
                                                 "ENCODING 97\nDWIDTH 300 0\nBBX 0 0 0 0\nBITMAP\nENDCHAR\n") }) {
        BdfFont bdf;
        std::string error;
        ASSERT_TRUE(bdf.parse(text, error)) << error;
        std::string bytes;
        EXPECT_FALSE(FntBuilder::build(bdf, bytes, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
