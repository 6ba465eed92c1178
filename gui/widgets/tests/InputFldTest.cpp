/*
 * Runs InputFld through typing, caret movement, clicks, scrolling, filters and very narrow widths.
 * field() puts a field in the window and connects the shared change counter; the tests then send
 * keys and clicks and compare the text, the number of changes and a one-line picture of the field.
 * view() builds that picture by forcing a full repaint and reading the recorded drawing calls.
 * Because this uses up pending work, checks on pending repaints have to come before it.
 */
#include "gui/widgets/InputFld.h"
#include "gui/widgets/DigitFilter.h"
#include "gui/widgets/PWFilter.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <functional>

namespace {

using Lines = std::vector<std::string>;

// Counts change events. The fixture has one counter for all fields of a test, so a test that makes
// several fields adds them up.
class Changes : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // A plain event: no type, id 0.
        EXPECT_FALSE(event->type());
        EXPECT_EQ(event->id(), 0u);
        ++count;
    }
    int count = 0;
};

enum : uint32_t { backspace = 27, enter = 41, home = 80, del = 82, end = 83, left = 86, right = 88 };

// Fields sit at (10, 5) in the frame, 10 high (the test font's height). The
// test font's capitals are 6 wide; text starts at x 4 and the caret is 2 wide.
class InputFldTest : public WidgetTest {
protected:
    InputFldTest()
        : WidgetTest(Dim(200, 50), withFont)
    {
    }

    Ref<InputFld> field(uint32_t width)
    {
        Ref<InputFld> made = InputFld::create(width);
        made->onChange()->ins(changes);
        show(made, 10, 5, width, 10);
        return made;
    }

    // The field as a full repaint draws it: "<" and ">" for the markers, the
    // characters drawn, and "|x" for the caret.
    std::string view(Ref<InputFld> const& made)
    {
        settle();
        // Marks everything for drawing, so the picture shows the whole field and not just the part
        // that the last step touched.
        impl(made)->repaintAll();
        std::string chars, caret;
        bool leftMarker = false, rightMarker = false;
        // The last column, where the right marker has its tip: 59 for a width of 60.
        int32_t const right = static_cast<int32_t>(impl(made)->size().width) - 1;
        for (std::string const& line : repainted()) {
            // A find at position 0 is a prefix test. In "text 'B' 4,0" the character starts at
            // index 6 and the closing quote is at 7, which leaves one character.
            if (line.rfind("text '", 0) == 0)
                chars += line.substr(6, line.find('\'', 6) - 6);
            else if (line.rfind("vline 0,", 0) == 0)
                leftMarker = true;
            else if (line.rfind("vline " + std::to_string(right) + ",", 0) == 0)
                rightMarker = true;
            else if (line.rfind("fill ", 0) == 0 && line.find("#000000") != std::string::npos)
                caret = " |" + line.substr(5, line.find(',') - 5);
        }
        // Without a caret fill the picture ends after the text or marker, which is how a caret
        // outside the visible part shows up.
        return (leftMarker ? "<" : "") + chars + (rightMarker ? ">" : "") + caret;
    }

    Ref<Changes> changes { new Changes() };
};

TEST_F(InputFldTest, ScriptedEditingTable)
{
    Ref<InputFld> made = field(60);
    ASSERT_TRUE(made);
    click(11, 6);
    settle();
    struct Step {
        char const* name;
        std::function<void()> act;
        char const* text;
        char const* view;
        bool repaint;
        int changes;
    };
    auto press = [&](uint32_t code, int times) {
        // Copies the code and the count, because the parameters of press are gone by the time the
        // step runs.
        return [=] {
            for (int i = 0; i < times; ++i)
                key(code);
        };
    };
    // One field goes through all rows, so each starts from the text, caret and scroll position the
    // last one left. The caret stands at 4 plus 6 for each visible character before it: after
    // "ABC" that is 22. In a field 60 wide eight characters fit, which puts the caret at 52 at
    // most. Ten characters with the caret at the end therefore show from the third one on, as
    // "<CDEFGHIJ |52".
    Step const steps[] = {
        { "type ABC", [&] { type("ABC"); }, "ABC", "ABC |22", true, 3 },
        { "left", press(left, 1), "ABC", "ABC |16", false, 0 },
        { "backspace", press(backspace, 1), "AC", "AC |10", true, 1 },
        { "delete", press(del, 1), "A", "A |10", true, 1 },
        { "delete at the end", press(del, 1), "A", "A |10", false, 0 },
        { "home unscrolled", press(home, 1), "A", "A |4", false, 0 },
        { "backspace at the start", press(backspace, 1), "A", "A |4", false, 0 },
        { "end", press(end, 1), "A", "A |10", false, 0 },
        // The ninth character no longer fits with the marker's room: the text scrolls.
        { "type BCDEFGHIJ", [&] { type("BCDEFGHIJ"); }, "ABCDEFGHIJ", "<CDEFGHIJ |52", true, 9 },
        { "delete after the last", press(del, 1), "ABCDEFGHIJ", "<CDEFGHIJ |52", false, 0 },
        { "right at the end", press(right, 1), "ABCDEFGHIJ", "<CDEFGHIJ |52", false, 0 },
        { "home scrolled", press(home, 1), "ABCDEFGHIJ", "ABCDEFGH> |4", true, 0 },
        { "right within", press(right, 8), "ABCDEFGHIJ", "ABCDEFGH> |52", false, 0 },
        { "right scrolls", press(right, 1), "ABCDEFGHIJ", "<BCDEFGHI> |52", true, 0 },
        { "end scrolls", press(end, 1), "ABCDEFGHIJ", "<CDEFGHIJ |52", true, 0 },
        { "left within", press(left, 8), "ABCDEFGHIJ", "<CDEFGHIJ |4", false, 0 },
        { "left scrolls back", press(left, 1), "ABCDEFGHIJ", "<BCDEFGHI> |4", true, 0 },
        { "backspace left of the visible part", press(backspace, 1), "BCDEFGHIJ", "BCDEFGHI> |4", true, 1 },
        { "click inside D", [&] { click(10 + 13, 6); }, "BCDEFGHIJ", "BCDEFGHI> |16", false, 0 },
        { "click left of all", [&] { click(10, 6); }, "BCDEFGHIJ", "BCDEFGHI> |4", false, 0 },
        { "typing inserts at the caret", [&] { type("Z"); }, "ZBCDEFGHIJ", "ZBCDEFGH> |10", true, 1 },
        { "control characters and Enter",
          [&] {
              key(4, '\x1f');
              key(enter, '\r');
          },
          "ZBCDEFGHIJ", "ZBCDEFGH> |10", false, 0 },
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.name);
        // The counter keeps running, so a step is judged by the difference.
        int const before = changes->count;
        s.act();
        EXPECT_TRUE(made->text()->equals(s.text)) << TestFont::plain(made->text());
        // Has to stand before view(), which requests a full repaint itself and then uses it up.
        EXPECT_EQ(impl(root)->hasPending(CompImpl::wholeArea), s.repaint);
        EXPECT_EQ(changes->count - before, s.changes);
        EXPECT_EQ(view(made), s.view);
    }
    made->text(String::create("AB"));
    key(home);
    // Field x 50 lies far beyond "AB", which ends at 4 + 2 x 6 = 16, so the caret goes after the
    // last character.
    click(10 + 50, 6); // right of all characters
    EXPECT_EQ(view(made), "AB |16");
}

TEST_F(InputFldTest, DrawsBackgroundCharactersMarkersAndCaret)
{
    Ref<InputFld> made = field(40);
    made->text(String::create("ABCDEFG"));
    // Setting the text leaves the caret at its end; the six steps to the right must count from the
    // start.
    key(home);
    for (int i = 0; i < 6; ++i)
        key(right);
    settle();
    impl(made)->repaintAll();
    // Width 40: characters end before x 32; a caret after the sixth of ABCDEFG
    // scrolls the text by one.
    EXPECT_EQ(
        repainted(),
        (Lines { "fill 0,0-39,9 #ffffff", "text 'B' 4,0 #000000", "text 'C' 10,0 #000000", "text 'D' 16,0 #000000",
                 "text 'E' 22,0 #000000", "text 'F' 28,0 #000000", "vline 0,5 0,5 #000000", "vline 1,4 1,6 #000000",
                 "vline 2,3 2,7 #000000", "vline 3,2 3,8 #000000", "vline 39,5 39,5 #000000", "vline 38,4 38,6 #000000",
                 "vline 37,3 37,7 #000000", "vline 36,2 36,8 #000000", "fill 34,0-35,9 #000000" }));
    made->background(0xffffff);
    made->color(0x0000ff);
    // The background is white already, and a new text colour does not request a repaint by itself.
    // It shows with the next one, as the blue 'B' below confirms.
    EXPECT_FALSE(impl(root)->hasPending(CompImpl::wholeArea));
    made->background(0xeeeeee);
    EXPECT_TRUE(impl(root)->hasPending(CompImpl::wholeArea));
    Lines drawn = repainted();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0], "fill 0,0-39,9 #eeeeee");
    EXPECT_EQ(drawn[1], "text 'B' 4,0 #0000ff");
    EXPECT_EQ(impl(made)->sizeOf(1, 1, 1).width, 40u);
    EXPECT_EQ(impl(made)->sizeOf(2, 1, 1).height, 10u);
}

TEST_F(InputFldTest, SettingTheTextFiltersButIgnoresTheLimitAndDoesNotScroll)
{
    Ref<InputFld> made = field(60);
    made->maxLength(5);
    made->text(String::create("ABCDEFGHIJ"));
    EXPECT_EQ(changes->count, 1);
    EXPECT_TRUE(made->text()->equals("ABCDEFGHIJ"));
    // The caret lies after the last character, beyond the visible part.
    EXPECT_EQ(view(made), "ABCDEFGH>");
    // Setting an equal text is no change: no event and no repaint.
    made->text(String::create("ABCDEFGHIJ"));
    EXPECT_EQ(changes->count, 1);
    EXPECT_FALSE(impl(root)->hasPending(CompImpl::wholeArea));

    made->text(String::create("AB"));
    // Typing does obey the limit of 5: after "AB" the field takes C, D and E and refuses F.
    type("CDEF");
    EXPECT_TRUE(made->text()->equals("ABCDE"));
    // An empty Ref is stored as an empty string, so text() can still be dereferenced.
    made->text(Ref<String>());
    EXPECT_TRUE(made->text()->isEmpty());
    // A character above 127 is negative where char is signed and must not be mistaken for a
    // control character.
    type("\xe9");
    EXPECT_TRUE(made->text()->equals("\xe9"));
}

TEST_F(InputFldTest, FiltersDecideWhatIsTakenAndWhatIsShown)
{
    struct Case {
        char const* name;
        Ref<CharFilter> input, display;
        char const* typed;
        char const* set;
        char const* text;
        char const* view;
    };
    // An input filter changes the stored text, a display filter only what is drawn. "x3y4z" is
    // stored as "34", with the caret at 4 + 2 x 6 = 16. With mask 0 the three characters appear as
    // spaces, which are 3 wide in the test font, hence a caret at 4 + 3 x 3 = 13.
    Case const cases[] = {
        { "digits only", Ref<CharFilter>(new DigitFilter()), Ref<CharFilter>(), "a1b2", "x3y4z", "34", "34 |16" },
        { "masked", Ref<CharFilter>(), Ref<CharFilter>(new PWFilter('*')), "AB", "CDE", "CDE", "*** |22" },
        { "mask 0 shows spaces", Ref<CharFilter>(), Ref<CharFilter>(new PWFilter(0)), "AB", "CDE", "CDE", "    |13" },
        { "mask as input", Ref<CharFilter>(new PWFilter('*')), Ref<CharFilter>(), "AB", "CDE", "***", "*** |22" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<InputFld> made = field(60);
        made->inputFilter(c.input);
        made->displayFilter(c.display);
        made->text(String::create(c.set));
        made->text(String::create(""));
        type(c.typed);
        made->text(String::create(c.set));
        EXPECT_TRUE(made->text()->equals(c.text)) << TestFont::plain(made->text());
        std::string shown = view(made);
        // The mask 0 draws spaces: keep the view readable.
        EXPECT_EQ(shown, c.view);
        // Removes the field so that the next case has the same place in the window to itself.
        impl(root)->del(made);
        settle();
    }
}

TEST_F(InputFldTest, CharacterFilters)
{
    DigitFilter digits;
    for (char c : { '0', '5', '9' })
        EXPECT_EQ(digits.filter(c), c);
    // A rejected character comes back as 0. '/' and ':' are the direct neighbours of the digits,
    // and '\xb9' is '9' with the top bit set.
    for (char c : { '/', ':', 'a', 'Z', ' ', '\0', '\x80', '\xb9', '\xff' })
        EXPECT_EQ(digits.filter(c), 0) << int(c);
    PWFilter star('*');
    PWFilter copied(star);
    PWFilter none(0);
    copied = star;
    for (char c : { 'a', '7', '\x80', '\0' }) {
        EXPECT_EQ(star.filter(c), '*');
        EXPECT_EQ(copied.filter(c), '*');
        EXPECT_EQ(none.filter(c), 0);
    }
}

TEST_F(InputFldTest, FieldsOfEightPixelsOrLessKeepTheCaretAtTheirStart)
{
    // With 8 pixels or fewer there is no room for a character beside the margins; 0 is the extreme
    // case.
    for (uint32_t width : { 8u, 3u, 0u }) {
        SCOPED_TRACE(width);
        Ref<InputFld> made = field(width);
        type("AB");
        key(home);
        key(end);
        EXPECT_TRUE(made->text()->equals("AB"));
        // Scrolled past both characters; the caret stays at the left end.
        key(backspace);
        EXPECT_TRUE(made->text()->equals("A"));
        impl(root)->del(made);
        settle();
    }
    Ref<InputFld> made = field(8);
    type("AB");
    // Both characters are scrolled off to the left, so there is a left marker, no text and no
    // right marker.
    EXPECT_EQ(view(made), "< |4");
}

}
