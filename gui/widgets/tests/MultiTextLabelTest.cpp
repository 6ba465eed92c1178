/*
 * Checks a label that wraps several paragraphs to its width: where lines break, how they are
 * aligned or justified, and how size and layout follow width and font. The table tests go through
 * wrapped(), which shows a label, forces a repaint, turns the recorded drawing into short
 * "text@x,y" strings and removes the label again. The size test keeps one label and changes its
 * width, font and colour in turn. Expected positions rest on the test font's widths and its line
 * height of 10.
 */
#include "gui/widgets/MultiTextLabel.h"
#include "gui/base/LayoutEv.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

using Lines = std::vector<std::string>;

Ref<TList<Ref<String>>> paragraphs(std::initializer_list<char const*> texts)
{
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    for (char const* text : texts)
        list->ins(list->count(), String::create(text));
    return list;
}

// Twice the test font's widths.
class WideFont : public TestFont {
public:
    // Only the widths double, so with this font a greater height comes from wrapping.
    uint32_t charWidth(char c) override { return 2 * TestFont::charWidth(c); }
};

// Labels sit at (0, 0), 40 high. Capitals are 6 wide, the space 3, 'W' 10.
class MultiTextLabelTest : public WidgetTest {
protected:
    MultiTextLabelTest()
        : WidgetTest(Dim(200, 50), withFont)
    {
    }

    Ref<MultiTextLabel> label(Ref<TList<Ref<String>>> texts, uint32_t alignment, uint32_t width)
    {
        Ref<MultiTextLabel> made = MultiTextLabel::create(texts, alignment);
        // drawn() expects this colour and cuts it off, so a label passed to it must have it.
        made->color(0x0000ff);
        show(made, 0, 0, width, 40);
        return made;
    }

    // The texts a full repaint draws, as "text@x,y".
    Lines drawn(Ref<MultiTextLabel> const& made)
    {
        impl(made)->repaintAll();
        Lines out;
        for (std::string const& line : repainted()) {
            EXPECT_EQ(line.substr(line.size() - 7), "#0000ff");
            // In "text 'AB' 28,0 #0000ff" the text starts at 6 and the closing quote is at 8. The
            // position starts two further on and is 22 - 8 - 10 = 4 long, which leaves out the
            // blank and the colour. A text that contains a quote itself would be cut there.
            size_t const close = line.find('\'', 6);
            out.push_back(line.substr(6, close - 6) + "@" + line.substr(close + 2, line.size() - close - 10));
        }
        return out;
    }

    Lines wrapped(std::initializer_list<char const*> texts, uint32_t alignment, uint32_t width)
    {
        Ref<MultiTextLabel> made = label(paragraphs(texts), alignment, width);
        Lines out = drawn(made);
        // Removed and settled so that the next case's drawing does not include it.
        impl(root)->del(made);
        settle();
        return out;
    }
};

TEST_F(MultiTextLabelTest, WrappingTable)
{
    struct Case {
        char const* name;
        std::initializer_list<char const*> texts;
        uint32_t width;
        Lines lines;
    };
    // "AAAA BBBB" takes 24 + 3 + 24 = 51, so it fits in 60 but not in 40. Ten capitals in 40 break
    // after six (36), since a seventh needs 42. A line takes at least one character even when that
    // is too wide, as W with 10 in 5 shows. The empty paragraph draws nothing but uses 10 of
    // height, which puts CD at 20.
    Case const cases[] = {
        { "fits", { "AAAA BBBB" }, 60, { "AAAA BBBB@0,0" } },
        { "word moves whole to the next line", { "AAAA BBBB" }, 40, { "AAAA@0,0", "BBBB@0,10" } },
        { "word wider than the width is cut where it stops fitting",
          { "AAAAAAAAAA" },
          40,
          { "AAAAAA@0,0", "AAAA@0,10" } },
        { "spaces at line ends are removed", { "AA  BB   CC" }, 20, { "AA@0,0", "BB@0,10", "CC@0,20" } },
        { "an empty paragraph is an empty line", { "AB", "", "CD" }, 100, { "AB@0,0", "CD@0,20" } },
        // A space that no longer fits breaks the line by itself: no line of spaces is left between.
        { "space at the edge", { "AAAA BBBB" }, 25, { "AAAA@0,0", "BBBB@0,10" } },
        { "space at the end", { "AAAA ", "CD" }, 25, { "AAAA@0,0", "CD@0,10" } },
        { "character wider than the width", { "W" }, 5, { "W@0,0" } },
        { "only spaces", { "      ", "CD" }, 12, { "CD@0,10" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapped(c.texts, MultiTextLabel::left, c.width), c.lines);
    }
}

TEST_F(MultiTextLabelTest, AlignmentTable)
{
    struct Case {
        char const* name;
        std::initializer_list<char const*> texts;
        uint32_t alignment;
        uint32_t width;
        Lines lines;
    };
    // AB is 12 wide: right in 40 gives 28, centred in 41 gives 29 / 2 = 14. Text wider than the
    // label starts at 0, not at a negative position. A justified line is drawn character by
    // character, the others in one piece. At 70 the last C starts at 64 and ends exactly at the
    // width. At 62 the room is 2, so each space takes 1. Without spaces the twelfth A moves from
    // 66 by the room of 8 to 74 and ends at 80.
    Case const cases[] = {
        { "left", { "AB" }, MultiTextLabel::left, 40, { "AB@0,0" } },
        { "right", { "AB" }, MultiTextLabel::right, 40, { "AB@28,0" } },
        { "centred, halved down", { "AB" }, MultiTextLabel::centred, 41, { "AB@14,0" } },
        { "right, wider than the width", { "W" }, MultiTextLabel::right, 5, { "W@0,0" } },
        { "centred, wider than the width", { "W" }, MultiTextLabel::centred, 5, { "W@0,0" } },
        // 10 of room: 2 spaces take 3 more each, 4 go between the 11 characters.
        { "justified",
          { "AAA BBB CCC DDD" },
          0,
          70,
          { "A@0,0", "A@6,0", "A@12,0", " @22,0", "B@25,0", "B@32,0", "B@38,0", " @47,0", "C@51,0", "C@57,0", "C@64,0",
            "DDD@0,10" } },
        { "justified, room less than the spaces' share",
          { "AAA BBB CCC DDD" },
          7,
          62,
          { "A@0,0", "A@6,0", "A@12,0", " @19,0", "B@22,0", "B@28,0", "B@34,0", " @41,0", "C@44,0", "C@50,0", "C@56,0",
            "DDD@0,10" } },
        { "justified, ten characters stay left", { "AAA BBB CC DDD" }, 0, 60, { "AAA BBB CC@0,0", "DDD@0,10" } },
        { "justified, too much room stays left", { "AAA BBB CCC DDD" }, 0, 80, { "AAA BBB CCC@0,0", "DDD@0,10" } },
        { "justified, last line of a paragraph stays left",
          { "AAA BBB CCC", "D" },
          0,
          62,
          { "AAA BBB CCC@0,0", "D@0,10" } },
        // Without spaces all the room goes between the characters.
        { "justified, no spaces",
          { "AAAAAAAAAAAAW" },
          0,
          80,
          { "A@0,0", "A@6,0", "A@13,0", "A@20,0", "A@26,0", "A@33,0", "A@40,0", "A@47,0", "A@53,0", "A@60,0", "A@67,0",
            "A@74,0", "W@0,10" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapped(c.texts, c.alignment, c.width), c.lines);
    }
}

TEST_F(MultiTextLabelTest, SizesFollowTheWrappingAndTheFont)
{
    Ref<MultiTextLabel> made = MultiTextLabel::create(paragraphs({ "AAAA BBBB", "CC" }), MultiTextLabel::left);
    ASSERT_TRUE(made);
    made->color(0x0000ff);
    // Kinds 0, 1 and 2 are the minimum, preferred and maximum size. Unwrapped, the preferred width
    // is 51 + 12 = 63, and the height is one line of 10 per paragraph.
    auto size = [&](uint32_t kind) {
        Dim d = impl(made)->sizeOf(kind, 1, 1);
        return std::to_string(d.width) + "x" + std::to_string(d.height);
    };
    // Before the first resize: the paragraphs side by side.
    EXPECT_EQ(size(1), "63x20");
    EXPECT_EQ(size(0), "32x20");
    // The largest uint32_t, so the width has no upper limit.
    EXPECT_EQ(size(2), "4294967295x20");
    Ref<WideFont> wide(new WideFont());
    made->font(wide);
    EXPECT_EQ(size(1), "126x20");
    made->font(font);

    show(made, 0, 0, 40, 40);
    // Wrapped to three lines: the height grew, so the layout is asked again.
    EXPECT_EQ(size(1), "24x30");
    // At 100 the first paragraph fits on one line again and the height falls from 30 to 20, which
    // leaves geometry work pending on the root.
    impl(made)->setSize(100, 40);
    EXPECT_TRUE(impl(root)->hasPending(CompImpl::geometry));
    settle();
    EXPECT_EQ(size(1), "51x20");
    EXPECT_EQ(drawn(made), (Lines { "AAAA BBBB@0,0", "CC@0,10" }));

    // A new font wraps again at the current width.
    made->font(wide);
    EXPECT_TRUE(impl(root)->hasPending(CompImpl::layout));
    // Doubled, the first paragraph needs 102 and no longer fits in 100, so three lines result, the
    // widest 48. The size is already right before settle(): the new wrap does not wait for the
    // pending layout.
    EXPECT_EQ(size(1), "48x30");
    // Settled first, so that the repaint due to the font is not mistaken for one due to the
    // colour.
    settle();
    made->color(0x0000ff);
    EXPECT_FALSE(impl(root)->hasPending(CompImpl::wholeArea));
    made->color(0x00ff00);
    EXPECT_TRUE(impl(root)->hasPending(CompImpl::wholeArea));
}

}
