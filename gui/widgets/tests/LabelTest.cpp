/*
 * Checks a single-line text label through what it draws and what it leaves pending: cutting to the
 * width, sizes, changes of text, colour and font, and a missing font. The fixture's label()
 * creates, colours and places a label and asks for a full repaint. Tests then change it, read the
 * pending flags on the root, and call repainted() for the resulting drawing. That order matters,
 * because repainting uses up the pending work that the flags report.
 */
#include "gui/widgets/Label.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

using Lines = std::vector<std::string>;

class LabelTest : public WidgetTest {
protected:
    LabelTest()
        : WidgetTest(Dim(200, 50), withFont)
    {
    }

    // The fixed colour and the full repaint make the next repainted() yield one predictable line,
    // with positions relative to the label's own corner and not to 10,5.
    Ref<Label> label(char const* text, uint32_t width)
    {
        Ref<Label> made = Label::create(String::create(text));
        made->color(0x123456);
        show(made, 10, 5, width, 10);
        CompImpl::of(made)->repaintAll();
        return made;
    }
};

// The test font: capitals 6 wide, "..." 6 wide.
TEST_F(LabelTest, TextIsCutCharacterByCharacterToFitWithDots)
{
    struct Case {
        uint32_t width;
        char const* shown; // nullptr: nothing drawn
    };
    // Eight capitals need 48 pixels, so 48 shows the whole text. At 47 the dots take 6 and leave
    // 41, room for six capitals (36); at 29 they leave 23, room for three (18). Below 6 not even
    // the dots fit.
    for (Case const& c :
         { Case { 48, "ABCDEFGH" }, Case { 47, "ABCDEF..." }, Case { 35, "ABCD..." }, Case { 30, "ABCD..." },
           Case { 29, "ABC..." }, Case { 6, "..." }, Case { 5, nullptr }, Case { 0, nullptr } }) {
        SCOPED_TRACE(c.width);
        Ref<Label> made = label("ABCDEFGH", c.width);
        Lines expected;
        if (c.shown)
            expected.push_back(std::string("text '") + c.shown + "' 0,0 #123456");
        EXPECT_EQ(repainted(), expected);
        // Removing the label and settling leaves the next width's drawing with one label alone.
        impl(root)->del(made);
        settle();
    }
}

TEST_F(LabelTest, SizesFollowTextFontAndEllipsis)
{
    Ref<Label> made = Label::create(String::create("ABCD"));
    Ref<Label> blank = Label::create();
    Ref<Label> tiny = Label::create(String::create("i"));
    ASSERT_TRUE(made && blank && tiny);
    EXPECT_FALSE(blank->text());
    EXPECT_EQ(made->font().get(), font.get());
    // Kind 0 asks for the minimum size, kind 1 for the preferred one.
    auto size = [](Ref<Label> const& l, uint32_t kind) {
        Dim d = CompImpl::of(l)->sizeOf(kind, 1, 1);
        return std::to_string(d.width) + "x" + std::to_string(d.height);
    };
    EXPECT_EQ(size(made, 0), "24x10");
    EXPECT_EQ(size(made, 1), "24x10");
    EXPECT_EQ(size(blank, 1), "1x10");
    made->ellipsis(true);
    tiny->ellipsis(true);
    CompImpl::of(made)->invalidateLayout(true);
    CompImpl::of(tiny)->invalidateLayout(true);
    EXPECT_EQ(size(made, 0), "6x10"); // "..." alone
    EXPECT_EQ(size(made, 1), "24x10");
    EXPECT_EQ(size(tiny, 0), "2x10"); // narrower than "...": its own width
}

TEST_F(LabelTest, SettingTextRepaintsAndRelaysOnlyWhatChanged)
{
    Ref<Label> made = label("ABCD", 100);
    settle();
    struct Step {
        char const* text; // nullptr: no text
        bool relayout;
        bool repaint;
    };
    // Each step is compared with the text left by the one before. WXYZ is 10 + 18 = 28 wide
    // against 24 for ABCD and VXYZ, so the steps to it and from it need layout.
    for (Step const& s : { Step { "ABCD", false, false }, Step { "WXYZ", true, true }, // W is wider
                           Step { "VXYZ", true, true }, Step { "QXYZ", false, true }, // same width
                           Step { nullptr, true, true }, Step { nullptr, false, false }, Step { "AB", true, true } }) {
        SCOPED_TRACE(s.text ? s.text : "none");
        made->text(s.text ? String::create(s.text) : Ref<String>());
        // Both flags are read before repainted(), which clears them for the next step.
        EXPECT_EQ(impl(root)->hasPending(CompImpl::layout), s.relayout);
        EXPECT_EQ(impl(root)->hasPending(CompImpl::wholeArea), s.repaint);
        Lines drawn = repainted();
        if (s.repaint && s.text) {
            EXPECT_EQ(drawn, Lines { std::string("text '") + s.text + "' 0,0 #123456" });
        }
    }
}

TEST_F(LabelTest, ColourAndFontChangesRedrawOnlyWhenDifferent)
{
    Ref<Label> made = label("AB", 100);
    settle();
    made->color(0x123456);
    EXPECT_TRUE(repainted().empty());
    uint32_t const flushes = surface->flushes;
    made->color(0xff0000);
    EXPECT_EQ(made->color(), 0xff0000u);
    // The overlay draws the text again in the new colour and flushes it.
    EXPECT_EQ(repainted(), Lines { "text 'AB' 0,0 #ff0000" });
    EXPECT_GT(surface->flushes, flushes);

    made->font(font);
    EXPECT_FALSE(impl(root)->hasPending(CompImpl::layout));
    EXPECT_TRUE(repainted().empty());
    // Another font object counts as a change and asks for layout, although the text stays the
    // same.
    Ref<TestFont> other(new TestFont());
    made->font(other);
    EXPECT_TRUE(impl(root)->hasPending(CompImpl::layout));
    EXPECT_EQ(repainted(), Lines { "text 'AB' 0,0 #ff0000" });
}

TEST_F(LabelTest, WithoutAFontNothingIsDrawnAndNothingFails)
{
    // The font is taken away before the label is created, since label() sets none itself.
    fontSet(Ref<Font>());
    Ref<Label> made = label("ABC", 4);
    EXPECT_TRUE(surface->drawn.empty());
    EXPECT_EQ(CompImpl::of(made)->sizeOf(1, 1, 1).width, 0u);
}

}
