#include "gui/compound/TextList.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/ListFldEv.h"
#include "gui/widgets/WidgetKeys.h"

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

using namespace WidgetKeys;

class Changes : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (event && event->type().get() == ListFldEv::evType().get())
            ++count;
    }
    int count = 0;
};

// Three rows of 14 pixels (10 of text, insets of 2) in a list of 100 x 42.
class TextListTest : public CompoundHarness {
protected:
    Ref<TextList> make(bool multi = false)
    {
        Ref<TextList> list = TextList::create(multi);
        EXPECT_TRUE(list);
        list->setStyles(styles());
        for (char const* text : { "One", "Two", "Six" })
            list->ins(list->count(), String::create(text));
        place(list, 0, 0, 100, 42);
        return list;
    }

    // Background and text of each row as the list shows it now (the rows are as
    // wide as their texts).
    Lines rows(Ref<TextList> const& list)
    {
        impl(list)->repaintAll();
        Lines shown;
        for (std::string const& line : repainted())
            if (line.rfind("fill 0,0,99,41", 0) != 0)
                shown.push_back(line);
        // Room for the lines a failing case expects, so that it reports instead of reading past the end.
        shown.resize(std::max<size_t>(shown.size(), 16), "(nothing)");
        return shown;
    }
};

TEST_F(TextListTest, RowsTakeTheLookOfTheirState)
{
    Ref<TextList> list = make();
    // The list took the focus when it was placed: lighter rows.
    EXPECT_TRUE(impl(list)->hasFocus());
    Lines const first = rows(list);
    EXPECT_EQ(
        Lines(first.begin(), first.begin() + 7),
        (Lines { "fill 0,0,21,13 #cee7ff", "text 'B:One' 0,0 #000000", "fill 0,0,21,13 #cee7ff",
                 "text 'B:Two' 0,0 #000000", "fill 0,0,17,13 #cee7ff", "text 'B:Six' 0,0 #000000", "(nothing)" }));
    // A new row is enabled, bold black on light blue, whatever the focus.
    list->ins(0, String::create("New"));
    EXPECT_EQ(rows(list)[0], "fill 0,0,21,13 #aec7df");
    list->del(0);
    settle();

    click(10, 20); // the second row, which also takes the focus
    EXPECT_EQ(list->selected(), 1);
    EXPECT_TRUE(impl(list)->hasFocus());
    Lines focused = rows(list);
    EXPECT_EQ(focused[2], "fill 0,0,21,13 #06274e");
    EXPECT_EQ(focused[3], "text 'B:Two' 0,0 #ffffff"); // selected, under the pointer, focused
    EXPECT_EQ(focused[4], "fill 0,0,17,13 #cee7ff"); // focus lightens the others
    EXPECT_EQ(focused[5], "text 'B:Six' 0,0 #000000");

    // Disabling the selected row keeps it selected, silver on grey in the normal font.
    list->setEnabled(1, false);
    EXPECT_FALSE(list->isEnabled(1));
    EXPECT_EQ(list->selected(), 1);
    Lines disabled = rows(list);
    EXPECT_EQ(disabled[2], "fill 0,0,21,13 #808080");
    EXPECT_EQ(disabled[3], "text 'N:Two' 0,0 #c0c0c0");

    // Losing the focus changes backgrounds, not fonts.
    frame->focusAway();
    Lines unfocused = rows(list);
    EXPECT_EQ(unfocused[4], "fill 0,0,17,13 #aec7df");
    EXPECT_EQ(unfocused[5], "text 'B:Six' 0,0 #000000");
    EXPECT_EQ(unfocused[3], "text 'N:Two' 0,0 #c0c0c0");
}

TEST_F(TextListTest, DisabledRowsCannotBeSelectedAndKeysSkipThem)
{
    Ref<TextList> list = make();
    frame->focusAway();
    Ref<Changes> changes(new Changes());
    list->onChange()->ins(changes);
    list->setEnabled(1, false);
    Lines shown = rows(list);
    EXPECT_EQ(shown[2], "fill 0,0,21,13 #aec7df");
    EXPECT_EQ(shown[3], "text 'N:Two' 0,0 #808080");

    click(10, 20);
    EXPECT_EQ(list->selected(), -1);
    EXPECT_EQ(changes->count, 0);
    list->select(0);
    EXPECT_EQ(changes->count, 1);
    impl(list)->requestFocus();
    key(down);
    EXPECT_EQ(list->selected(), 2);
    key(up);
    EXPECT_EQ(list->selected(), 0);
    list->select(1);
    EXPECT_EQ(list->selected(), 0);
    // The row before keeps its look when the next one is refused.
    EXPECT_EQ(rows(list)[0], "fill 0,0,21,13 #06274e");
}

TEST_F(TextListTest, PointerRestylesOnlyWhenItsRowChanges)
{
    Ref<TextList> list = make();
    frame->focusAway();
    move(10, 3);
    EXPECT_EQ(rows(list)[0], "fill 0,0,21,13 #cee7ff"); // under the pointer
    surface->drawn.clear();
    move(15, 5); // the same row: nothing restyled, nothing to repaint
    EXPECT_EQ(repainted(), Lines {});
    move(5, 30);
    Lines shown = rows(list);
    EXPECT_EQ(shown[0], "fill 0,0,21,13 #aec7df");
    EXPECT_EQ(shown[4], "fill 0,0,17,13 #cee7ff");
    move(150, 30); // off the list
    EXPECT_EQ(rows(list)[4], "fill 0,0,17,13 #aec7df");
}

TEST_F(TextListTest, StylesAreTheListsOwnCopy)
{
    Ref<TextList> list = make();
    Ref<CellStyleTable> copy = list->styles();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->at(2)->background, 0xAEC7DFu);
    copy->at(2)->background = 0x112233;
    EXPECT_EQ(list->styles()->at(2)->background, 0xAEC7DFu);
    EXPECT_EQ(defaultCellStyles()->at(2)->background, 0xAEC7DFu);
    list->setStyles(copy);
    list->ins(0, String::create("New"));
    EXPECT_EQ(rows(list)[0], "fill 0,0,21,13 #112233");
    EXPECT_EQ(defaultCellStyles()->at(2)->background, 0xAEC7DFu);
    // A second list starts from the shared defaults.
    Ref<TextList> other = TextList::create();
    EXPECT_EQ(other->styles()->at(2)->background, 0xAEC7DFu);
}

TEST_F(TextListTest, RowIndicesOutsideTheListAreIgnored)
{
    Ref<TextList> list = make();
    list->ins(5, String::create("far"));
    list->del(3);
    list->setEnabled(3, false);
    EXPECT_EQ(list->count(), 3u);
    EXPECT_FALSE(list->isEnabled(3));
    EXPECT_TRUE(list->isEnabled(2));
    list->del(0);
    EXPECT_EQ(list->count(), 2u);
    list->setEnabled(0, false); // "Two" is row 0 now
    Lines shown = rows(list);
    EXPECT_EQ(shown[1], "text 'N:Two' 0,0 #808080");
    EXPECT_EQ(shown[3], "text 'B:Six' 0,0 #000000");
}

TEST_F(TextListTest, MultipleSelectionClicksButSpaceTogglesNothing)
{
    Ref<TextList> list = make(true);
    EXPECT_TRUE(list->multiSelect());
    click(10, 3);
    click(10, 31);
    uint32_t count = 0;
    uint32_t* chosen = list->selection(&count);
    EXPECT_EQ(count, 2u);
    Heap::free(chosen);
    Lines shown = rows(list);
    EXPECT_EQ(shown[0], "fill 0,0,21,13 #06274e");
    EXPECT_EQ(shown[4], "fill 0,0,17,13 #06274e");
    key(space);
    list->selection(&count);
    EXPECT_EQ(count, 2u);
}

}
