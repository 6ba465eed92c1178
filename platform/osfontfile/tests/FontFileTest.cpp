/*
 * Tests the font reader on a small font built in memory, first directly through FontFile and then
 * through WinFont on top of a fake kernel. Sinks and a surface that record what they receive turn
 * drawing into lists of runs, which are compared with runs worked out by hand or with each other.
 * Most expected numbers follow from sampleFont, so a change to its glyphs changes them too.
 */
#include "platform/osfontfile/FontFile.h"
#include "platform/osfontfile/WinFont.h"

#include "platform/osfontfile/tests/FontBytes.h"
#include "platform/oswindows/DrawSurface.h"
#include "runtime/String.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A line of 4 rows, ascent 3: 'A' a 2x3 glyph that overhangs its advance of 1
// on the right, 'W' 9 columns wide (two bytes a row) starting one column left
// of the pen, ' ' blank.
std::string sampleFont()
{
    // At 4 rows a glyph, 'A' takes 4 bytes and 'W' 8, while the blank takes none. The file is thus
    // 776 + 12 = 788 bytes long, with the bitmap of 'W' last.
    return fontBytes(4, 3,
                     { { 'A', { 1, 0, { "##", "#.", "##" } } },
                       { 'W', { 10, -1, { "#.......#", ".#######." } } },
                       { ' ', { 3, 0, {} } } });
}

uint8_t const* data(std::string const& bytes)
{
    return reinterpret_cast<uint8_t const*>(bytes.data());
}

struct InkRun {
    int32_t left, y, right;
    bool operator==(InkRun const& other) const { return left == other.left && y == other.y && right == other.right; }
};

// Keeps the runs in the order they arrive, so comparing lists checks the drawing order too.
struct RunList final : FontFile::RunSink {
    void run(int32_t left, int32_t y, int32_t right) override { runs.push_back({ left, y, right }); }
    std::vector<InkRun> runs;
};

TEST(FontFileTest, ReadsMetricsAndBitmaps)
{
    std::string const bytes = sampleFont();
    FontFile font;
    ASSERT_EQ(font.parse(data(bytes), bytes.size()), FontError::none);
    EXPECT_EQ(font.height(), 4u);
    EXPECT_EQ(font.ascent(), 3u);
    EXPECT_EQ(font.advance('A'), 1u);
    EXPECT_EQ(font.bitmapWidth('A'), 2u);
    EXPECT_EQ(font.advance('W'), 10u);
    EXPECT_EQ(font.bitmapWidth('W'), 9u);
    EXPECT_EQ(font.bitmapLeft('W'), -1);
    // A code the sample leaves out still has a table entry, filled with zeros.
    EXPECT_EQ(font.advance('x'), 0u);
    // Column 8 is the first bit of the row's second byte, so this covers the step from one byte to
    // the next.
    EXPECT_TRUE(font.inked('W', 8, 0));
    EXPECT_FALSE(font.inked('W', 8, 1));
    EXPECT_FALSE(font.inked('W', 9, 1)); // outside the bitmap
    EXPECT_FALSE(font.inked('A', 0, 3)); // the blank fourth row
    EXPECT_FALSE(font.inked('A', 0, 4)); // below the line
    char const text[] = "AW A";
    EXPECT_EQ(font.textWidth(text, 4), 1u + 10 + 3 + 1);
}

TEST(FontFileTest, DrawsRunsAtThePenPositions)
{
    std::string const bytes = sampleFont();
    FontFile font;
    ASSERT_EQ(font.parse(data(bytes), bytes.size()), FontError::none);
    RunList list;
    font.drawRuns(-5, 20, "AW", 2, list);
    // 'A' starts at -5 and moves the pen to -4. 'W' starts one column left of that, at -5 again:
    // columns 0 and 8 of its first row land on -5 and 3, and columns 1 to 7 of its second on -4 to
    // 2.
    std::vector<InkRun> const expected = { { -5, 20, -4 }, { -5, 21, -5 }, { -5, 22, -4 },
                                           { -5, 20, -5 }, { 3, 20, 3 },   { -4, 21, 2 } };
    EXPECT_EQ(list.runs, expected);
}

TEST(FontFileTest, RejectsBrokenFiles)
{
    std::string const good = sampleFont();
    struct Case {
        char const* what;
        std::string bytes;
        FontError error;
    };
    // Changes one byte of a copy, so each case built with it differs from the valid file in that
    // byte alone.
    auto with = [&](uint32_t offset, char value) {
        std::string bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    // The checks run in a fixed order, so each case must pass those before the one it names. A
    // width of 17 needs 3 bytes a row for 'W' instead of 2, 4 bytes more than the file has. A
    // height of 5 needs 15 bitmap bytes where there are 12.
    std::vector<Case> const cases = {
        { "empty", "", FontError::tooSmall },
        { "header only", good.substr(0, 8), FontError::tooSmall },
        { "width table cut", good.substr(0, FontFile::bitmapsOffset - 1), FontError::tooSmall },
        { "magic", with(1, 'X'), FontError::noMagic },
        { "version", with(4, 2), FontError::wrongVersion },
        { "height 0", with(5, 0), FontError::zeroHeight },
        { "ascent", with(6, 5), FontError::ascentPastHeight },
        { "reserved", with(7, 1), FontError::reservedNotZero },
        { "last bitmap cut", good.substr(0, good.size() - 1), FontError::bitmapsPastEnd },
        { "wider glyph than its bytes", with(FontFile::headerSize + FontFile::entrySize * 'W' + 1, char(17)),
          FontError::bitmapsPastEnd },
        { "trailing byte", good + '\0', FontError::bytesAfterBitmaps },
        { "taller line than its bytes", with(5, 5), FontError::bitmapsPastEnd },
    };
    for (Case const& c : cases) {
        FontFile font;
        EXPECT_EQ(font.parse(data(c.bytes), c.bytes.size()), c.error) << c.what;
        // The fallback text would mean that an error has no case of its own in fontErrorText.
        EXPECT_STRNE(fontErrorText(c.error), "unknown font error");
    }
    // No shorter prefix may pass: sizes up to 775 fail the first size test, and 776 to 787 run out
    // of bitmap bytes.
    for (uint32_t size = 0; size < good.size(); ++size) {
        FontFile font;
        EXPECT_NE(font.parse(data(good), size), FontError::none) << size;
    }
}

class WinFontTest : public ::testing::Test {
protected:
    // Runs before each test body, so the fake kernel is started before files, strings or fonts are
    // made.
    void SetUp() override { kernel = &FakeKernel::start(); }
    FakeKernel* kernel = nullptr;
};

TEST_F(WinFontTest, LoadsAFontOfTheBootMedium)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("kvx_n7.fnt", sampleFont());
    Ref<Font> const font = WinFont::create(String::create("kvx_n7.fnt"));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->height(), 4u);
    EXPECT_EQ(font->charWidth('W'), 10u);
    // Where char is signed this character is negative; it has to reach entry 160, which the sample
    // leaves at 0.
    EXPECT_EQ(font->charWidth('\xA0'), 0u);
    // The advances are 10, 3 and 1. The overhang of 'A' past its advance does not count.
    EXPECT_EQ(font->width(String::create("W A")), 14u);
    EXPECT_EQ(font->width(String::create()), 0u);
    EXPECT_EQ(font->width(Ref<String>()), 0u);
}

TEST_F(WinFontTest, MissingOrBrokenFilesGiveNoFont)
{
    FakeEmbeddedFiles files(*kernel);
    std::string cut = sampleFont();
    // Drops the last byte of the bitmap of 'W'. This file can be read but not parsed, so it
    // reaches the rejection in adopt, unlike the absent one.
    cut.pop_back();
    files.add("cut.fnt", cut);
    files.add("empty.fnt", "");
    EXPECT_FALSE(WinFont::create(String::create("absent.fnt")));
    EXPECT_FALSE(WinFont::create(String::create("cut.fnt")));
    EXPECT_FALSE(WinFont::create(String::create("empty.fnt")));
    EXPECT_FALSE(WinFont::create(Ref<String>()));
}

TEST_F(WinFontTest, DrawsLongTextsWithoutGaps)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("default.fnt", sampleFont());
    Ref<Font> const font = WinFont::create(String::create("default.fnt"));
    ASSERT_TRUE(font);
    // Longer than the chunks the text is copied in.
    std::string text(150, 'W');
    // 150 characters cross two chunk borders, at 64 and at 128.
    RunList list;
    // create returns the base type, while drawRuns belongs to WinFont. The cast holds because
    // create makes no other kind of font.
    static_cast<WinFont*>(font.get())->drawRuns(Point(3, 0), String::create(text.c_str()), list);
    // Each 'W' gives three runs, two in its first row and one in its second.
    ASSERT_EQ(list.runs.size(), 3u * 150);
    // The last pen position is 3 + 149 * 10 = 1493. The bitmap starts one column to the left and
    // the run at its column 1, so the run covers 1493 to 1499. A pen lost between chunks would
    // shift it.
    EXPECT_EQ(list.runs.back(), (InkRun { 3 + 149 * 10, 1, 3 + 149 * 10 + 6 }));
}

// Records the horizontal lines drawn on it; nothing else is expected.
class LineSurface final : public DrawSurface {
public:
    // Counted rather than failed on the spot, so the test can require at the end that text used
    // hline alone.
    void line(Point, Point, uint32_t) override { ++others; }
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        runs.push_back({ x1, y, x2 });
        colours.push_back(colour);
    }
    void vline(int32_t, int32_t, int32_t, uint32_t) override { ++others; }
    void frameRect(Rect, uint32_t) override { ++others; }
    void fillRect(Rect, uint32_t) override { ++others; }
    void drawImage(Ref<Image>, Rect, Rect) override { ++others; }
    void drawImageAt(Ref<Image>, Point) override { ++others; }
    void copyArea(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { ++others; }
    // This call and the clip and damage calls below do nothing and are not counted.
    void flush() override {}
    void setClip(Ref<Region>) override {}
    void damage(Ref<Region>*) override {}
    void addDamage(Ref<Region>) override {}
    void collectDamage() override {}
    void setOrigin(int32_t, int32_t) override { ++others; }

    std::vector<InkRun> runs;
    std::vector<uint32_t> colours;
    int others = 0;
};

TEST_F(WinFontTest, DrawsTextAsHorizontalLinesOfTheInkedRuns)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("default.fnt", sampleFont());
    Ref<Font> const font = WinFont::create(String::create("default.fnt"));
    ASSERT_TRUE(font);
    Ref<LineSurface> const surface(new LineSurface());
    font->drawText(Ref<DrawSurface>::upcast(surface), Point(-5, 20), String::create("AW"), 0x123456);
    RunList list;
    // Draws the same text at the same point into a plain list, which gives the runs the surface
    // should have received.
    static_cast<WinFont*>(font.get())->drawRuns(Point(-5, 20), String::create("AW"), list);
    // Two empty lists would compare equal, so something must have been drawn first.
    ASSERT_FALSE(list.runs.empty());
    EXPECT_EQ(surface->runs, list.runs);
    EXPECT_EQ(surface->colours, std::vector<uint32_t>(list.runs.size(), 0x123456));
    EXPECT_EQ(surface->others, 0);
    // A missing surface or text must be ignored: the first call has nowhere to draw, and the
    // second must leave the run count as it was.
    font->drawText(Ref<DrawSurface>(), Point(0, 0), String::create("A"), 0);
    font->drawText(Ref<DrawSurface>::upcast(surface), Point(0, 0), Ref<String>(), 0);
    EXPECT_EQ(surface->runs.size(), list.runs.size());
}

} // namespace
