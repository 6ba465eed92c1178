/*
 * Checks a list of selectable items: choosing by key, mouse and call in single and multiple mode,
 * keeping indices right when items come and go, and the background. The fixture builds a list of
 * five items in a holder that records scroll requests, while a counter receives the change events.
 * A Check object matters in two ways: its sets veto changes, and its presence makes the list raise
 * events, so tests that count events attach one. Several tests run a table of steps, each starting
 * from the state left by the one before.
 */
#include "gui/widgets/ListFld.h"
#include "gui/widgets/ListFldEv.h"
#include "gui/widgets/tests/WidgetWindow.h"
#include "runtime/Heap.h"

#include <algorithm>
#include <set>

namespace {

enum : uint32_t { keyHome = 80, keyEnd = 83, keyUp = 85, keyLeft = 86, keyDown = 87, keyRight = 88, keySpace = 71 };

// Vetoes by index: an index in refused may not be selected, one in keep may not be deselected, and
// one in blocked may not hold the cursor. Empty sets permit everything.
class Check : public Object, public ListFldCheck {
public:
    bool maySelect(int32_t index) override { return !refused.count(index); }
    bool mayDeselect(int32_t index) override { return !keep.count(index); }
    bool mayMoveCursor(int32_t index) override { return !blocked.count(index); }
    std::set<int32_t> refused, keep, blocked;
};

// Counts the list's events and reports a failure for one of another type.
class Counter : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        EXPECT_EQ(event->type().get(), ListFldEv::evType().get());
        ++count;
    }
    int count = 0;
};

// Records the rectangles that reach the enclosing scroller.
class Shown : public Object, public CompScroller {
public:
    void showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b) override
    {
        // Written as "x,y wxh a,b", the form that the step tables expect; the last two numbers are
        // recorded as they arrive.
        log.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h)
                      + " " + std::to_string(a) + "," + std::to_string(b));
    }
    std::vector<std::string> log;
};

// Five items of 100 x 20, one below the other, in a list of 100 x 120 inside a
// holder that plays the scroll view.
class ListFldTest : public WidgetTest {
protected:
    ListFldTest()
        : WidgetTest(Dim(400, 300))
    {
    }

    // A failing ASSERT leaves build() but not the test that called it. Items are 20 high, so item
    // i covers i * 20 to i * 20 + 19, and 100 to 119 lies below the last one.
    void build(bool multi)
    {
        list = ListFld::create(ListFld::vertical, multi);
        ASSERT_TRUE(list);
        for (uint32_t i = 0; i < 5; ++i)
            list->ins(i, FixedSize::make(100, 20));
        holder = Comp::create();
        // Without a layout the holder does not resize the list, so the size set by hand below
        // stays 100 x 120.
        holder->setLayout(Ref<Layout>());
        holder->setScroller(shown);
        place(holder, 10, 20, 100, 120);
        holder->ins(list);
        impl(list)->setSize(100, 120);
        list->onChange()->ins(counter);
        settle();
    }

    // The caller must release the array with Heap::free. With nothing selected the list gives a
    // null pointer and a count of 0, which makes an empty vector here. Sorting hides the array's
    // own order, the order in which items were added.
    std::vector<int32_t> selection()
    {
        uint32_t count = 0;
        uint32_t* array = list->selection(&count);
        std::vector<int32_t> result(array, array + count);
        Heap::free(array);
        std::sort(result.begin(), result.end());
        return result;
    }

    Ref<ListFld> list;
    Ref<Comp> holder;
    Ref<Check> check { new Check() };
    Ref<Counter> counter { new Counter() };
    Ref<Shown> shown { new Shown() };
};

TEST_F(ListFldTest, KeysMoveTheSingleSelectionPastRefusedItems)
{
    build(false);
    // With 2 refused, Down from 1 goes on to 3 and Left from 3 goes back to 1.
    check->refused = { 2 };
    list->check(check);
    struct Step {
        uint32_t key;
        int32_t selected;
        int events;
        char const* shown; // "" when nothing was brought into view
    } const steps[] = {
        { keyDown, 0, 1, "0,0 100x20 1,4" }, // no selection: the first
        { keyDown, 1, 2, "0,20 100x20 1,4" },  { keyDown, 3, 3, "0,60 100x20 1,4" }, // 2 refuses
        { keyRight, 4, 4, "0,80 100x20 1,4" }, { keyDown, 4, 4, "" }, // nothing after the last
        { keyUp, 3, 5, "0,60 100x20 1,4" },    { keyLeft, 1, 6, "0,20 100x20 1,4" },
        { keyHome, 0, 7, "0,0 100x20 1,4" },   { keyUp, 0, 7, "" },
        { keyEnd, 4, 8, "0,80 100x20 1,4" },   { keySpace, 4, 8, "" }, // Space means nothing in single mode
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.key);
        // Cleared for each step, so that an empty expectation shows that a key without effect
        // scrolls nothing.
        shown->log.clear();
        keyTo(list, step.key);
        EXPECT_EQ(list->selected(), step.selected);
        EXPECT_EQ(counter->count, step.events);
        EXPECT_EQ(shown->log, *step.shown ? std::vector<std::string> { step.shown } : std::vector<std::string>());
    }
    EXPECT_EQ(selection(), std::vector<int32_t> { 4 });

    // Without a check object the same changes happen silently.
    list->check(Ref<ListFldCheck>());
    // Home, Down, Down now reaches 2, since nothing refuses it any more, while the count stays at
    // 8.
    keyTo(list, keyHome);
    keyTo(list, keyDown);
    keyTo(list, keyDown);
    EXPECT_EQ(list->selected(), 2);
    EXPECT_EQ(counter->count, 8);
    list->select(-1);
    EXPECT_EQ(list->selected(), -1);
    // Starts at 7 to show that the call writes the 0.
    uint32_t count = 7;
    EXPECT_EQ(list->selection(&count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(ListFldTest, MultipleModeMovesACursorAndTogglesWithSpaceAndPresses)
{
    build(true);
    check->blocked = { 1 };
    list->check(check);
    // Space on item 4 is refused while 0 and 2 are selected; once a press has toggled 2 off,
    // another press can select 4. Cursor moves raise events as well as selection changes: the
    // first row counts 1 for the move to item 0, the second 2 for selecting it.
    list->maxSelected(2);
    struct Step {
        char kind; // 'k' key, 'p' mouse press at (50, y)
        uint32_t code;
        int32_t y;
        int32_t cursor;
        std::vector<int32_t> selected;
        int events;
    } const steps[] = {
        { 'k', keyDown, 0, 0, {}, 1 },        { 'k', keySpace, 0, 0, { 0 }, 2 },
        { 'k', keyDown, 0, 2, { 0 }, 3 }, // the cursor may not rest on 1
        { 'k', keySpace, 0, 2, { 0, 2 }, 4 }, { 'k', keyEnd, 0, 4, { 0, 2 }, 5 },
        { 'k', keySpace, 0, 4, { 0, 2 }, 5 }, // a third is refused
        { 'p', 0, 45, 4, { 0 }, 6 }, // a press toggles the item under it
        { 'p', 0, 85, 4, { 0, 4 }, 7 },       { 'p', 0, 110, 4, { 0, 4 }, 7 }, // below every item: nothing
        { 'p', 0, 85, 4, { 0 }, 8 },          { 'k', keyUp, 0, 3, { 0 }, 9 },
        { 'k', keyUp, 0, 2, { 0 }, 10 },      { 'k', keyUp, 0, 0, { 0 }, 11 },
        { 'k', keySpace, 0, 0, {}, 12 },
    };
    // A press changes the selection but not the cursor: y 45 toggles item 45 / 20 = 2 while the
    // cursor stays on 4. Going up from 2, the cursor skips the blocked 1 and lands on 0.
    int line = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(line++);
        if (step.kind == 'k')
            keyTo(list, step.code);
        else
            mouseTo(list, MouseEv::press, 50, step.y);
        EXPECT_EQ(list->cursor(), step.cursor);
        EXPECT_EQ(selection(), step.selected);
        EXPECT_EQ(counter->count, step.events);
    }
    // The cursor rests on item 0, but that does not make it selected.
    EXPECT_EQ(list->selected(), -1);
}

TEST_F(ListFldTest, InsertionAndRemovalKeepTheSameItemsSelected)
{
    // Selected indices must shift with their items: an insertion at or before one adds 1, a
    // deletion before it subtracts 1, and deleting the item itself drops it.
    build(false);
    list->select(2);
    list->ins(2, FixedSize::make(100, 20)); // at the selected index: it moves down
    EXPECT_EQ(list->selected(), 3);
    list->ins(4, FixedSize::make(100, 20)); // after it: stays
    EXPECT_EQ(list->selected(), 3);
    list->del(0);
    EXPECT_EQ(list->selected(), 2);
    list->del(2); // the selected item itself
    EXPECT_EQ(list->selected(), -1);
    // Five items, two insertions, two deletions.
    EXPECT_EQ(list->count(), 5u);

    list->multiSelect(true);
    list->select(1);
    list->select(3);
    // Between the two selected items: 1 stays and 3 becomes 4. Deleting 1 then drops it and turns
    // 4 into 3, and deleting 0 turns 3 into 2.
    list->ins(2, FixedSize::make(100, 20));
    EXPECT_EQ(selection(), (std::vector<int32_t> { 1, 4 }));
    list->del(1);
    EXPECT_EQ(selection(), (std::vector<int32_t> { 3 }));
    list->del(0);
    EXPECT_EQ(selection(), (std::vector<int32_t> { 2 }));
    EXPECT_EQ(list->count(), 4u);
}

TEST_F(ListFldTest, SwitchingModesAndLoweringTheMaximumConvertTheSelection)
{
    build(false);
    list->select(3);
    list->multiSelect(true);
    EXPECT_EQ(selection(), std::vector<int32_t> { 3 });
    // In multiple mode select() adds instead of replacing, so after this and the next call the
    // array reads 3, 1, 4.
    list->select(1);
    list->select(4);
    list->select(4); // no duplicate
    EXPECT_EQ(selection(), (std::vector<int32_t> { 1, 3, 4 }));
    EXPECT_EQ(list->selected(), 3); // the first of the array
    EXPECT_TRUE(list->isSelected(1));
    EXPECT_TRUE(list->isItemSelected(4));
    EXPECT_FALSE(list->isSelected(0));

    list->maxSelected(2); // the latest added goes
    EXPECT_EQ(selection(), (std::vector<int32_t> { 1, 3 }));
    // With 4 gone, adding 0 and 2 makes the array 3, 1, 0, 2. Its first element is 3, not the
    // lowest index, and that one survives the return to single mode.
    list->maxSelected(5);
    list->select(0);
    list->select(2);
    EXPECT_EQ(selection(), (std::vector<int32_t> { 0, 1, 2, 3 }));
    list->multiSelect(false); // keeps the first element of the array
    EXPECT_EQ(list->selected(), 3);
    EXPECT_EQ(selection(), std::vector<int32_t> { 3 });

    // A refused deselection keeps the item while lowering the maximum.
    list->multiSelect(true);
    list->select(-1);
    EXPECT_TRUE(selection().empty());
    list->select(0);
    list->select(1);
    list->select(2);
    // The array is 0, 1, 2. Item 2 is the latest and would go first, but it may not be deselected,
    // so 1 and 0 go and the maximum of 1 is still met.
    check->keep = { 2 };
    list->check(check);
    list->maxSelected(1);
    EXPECT_EQ(selection(), (std::vector<int32_t> { 2 }));
    list->select(-1); // clears all but the kept one
    EXPECT_EQ(selection(), (std::vector<int32_t> { 2 }));
}

TEST_F(ListFldTest, MouseSelectsFollowsThePointerAndClearsOnLeaving)
{
    build(false);
    // The check vetoes nothing here; it is attached because changes raise no events without one.
    list->check(check);
    // hover and leave are set on the list before the step's mouse event. With hover a move or drag
    // selects the item under the pointer, y 5 giving 0 and y 85 giving 4; with leave the selection
    // is cleared when the pointer goes out. Release and enter change nothing even with hover on.
    struct Step {
        uint32_t id;
        int32_t y;
        bool hover, leave;
        int32_t selected;
        int events;
    } const steps[] = {
        { MouseEv::press, 45, false, false, 2, 1 },
        { MouseEv::press, 45, false, false, 2, 1 }, // already selected: no event
        { MouseEv::press, 110, false, false, 2, 1 }, // no item there
        { MouseEv::move, 5, false, false, 2, 1 },
        { MouseEv::move, 5, true, false, 0, 2 },
        { MouseEv::drag, 85, true, false, 4, 3 },
        { MouseEv::release, 5, true, false, 4, 3 },
        { MouseEv::entered, 5, true, false, 4, 3 },
        { MouseEv::left, 0, true, false, 4, 3 },
        { MouseEv::left, 0, true, true, -1, 4 },
    };
    int line = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(line++);
        list->hoverSelect(step.hover);
        list->leaveDeselects(step.leave);
        mouseTo(list, step.id, 50, step.y);
        EXPECT_EQ(list->selected(), step.selected);
        EXPECT_EQ(counter->count, step.events);
    }
    // Five items of 20 end at 99, so y 100 finds none, and x 100 is just past their width.
    EXPECT_EQ(list->indexAt(50, 99), 4);
    EXPECT_EQ(list->indexAt(50, 100), -1);
    EXPECT_EQ(list->indexAt(100, 0), -1);

    // Orientation 1 puts the items side by side.
    Ref<ListFld> row = ListFld::create(ListFld::horizontal);
    for (uint32_t i = 0; i < 3; ++i)
        row->ins(i, FixedSize::make(30, 20));
    place(row, 0, 200, 90, 20);
    settle();
    EXPECT_EQ(row->indexAt(45, 5), 1);
    // The first Right selects item 0, as nothing was selected, and the second moves on to 1.
    keyTo(row, keyRight);
    keyTo(row, keyRight);
    EXPECT_EQ(row->selected(), 1);
}

TEST_F(ListFldTest, PaintsItsBackgroundUnlessToldNotTo)
{
    build(false);
    // Drawn by the settle() in build(): the whole 100 x 120 in white, the colour of a new list.
    EXPECT_EQ(surface->drawn, std::vector<std::string> { "fill 0,0-99,119 #ffffff" });
    surface->drawn.clear();
    // Nothing at all is drawn with noFill, so the drawing checked last holds the new colour's fill
    // alone.
    list->background(ListFld::noFill);
    settle();
    EXPECT_TRUE(surface->drawn.empty());
    list->background(0x123456);
    settle();
    EXPECT_EQ(surface->drawn, std::vector<std::string> { "fill 0,0-99,119 #123456" });
    EXPECT_EQ(list->background(), 0x123456u);
    EXPECT_FALSE(list->onSecond());
}

}
