#include "gui/base/Messenger.h"
#include "gui/compound/DropDownInputFld.h"
#include "gui/compound/DropDownList.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/WidgetKeys.h"
#include "gui/widgets/WidgetTheme.h"
#include "platform/oswindows/WinDesk.h"

namespace {

using namespace WidgetKeys;

// A theme whose drop-down arrow is a 10 x 10 square; no other parts.
class ArrowPart final : public CompTheme {
public:
    Dim size() override { return Dim(10, 10); }
    void insets(int32_t& l, int32_t& r, int32_t& t, int32_t& b) override { l = r = t = b = 0; }
    void paint(Ref<DrawSurface> const& surface, Ref<ThemeState> const& state) override
    {
        surface->fillRect(Rect(Point(0, 0), state->size), 0x000001);
    }
    Ref<Region> region() override { return Region::create(); }
};

class ArrowTheme final : public GuiwidgetsTheme {
public:
    Ref<String> name() override { return String::create("arrow"); }
    Ref<String> iniFile() override { return String::create("arrow.ini"); }
    uint32_t parts() override { return partCount; }
    Ref<CompTheme> part(uint32_t id) override
    {
        return id == dropDownArrow ? Ref<CompTheme>(new ArrowPart()) : Ref<CompTheme>();
    }
};

Ref<TList<Ref<String>>> strings(std::initializer_list<char const*> texts)
{
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    for (char const* text : texts)
        list->ins(list->count(), String::create(text));
    return list;
}

std::string plain(Ref<String> const& text)
{
    std::string out;
    for (uint32_t i = 0; text && i < text->length(); ++i)
        out += text->at(i);
    return out;
}

// The widget at (20, 20), 100 x 16, in the main frame at (40, 30): the arrow is
// the last 10 pixels of the box.
class DropDownTest : public CompoundHarness {
protected:
    // The lists of drop-downs take the shared default looks: give them the test's fonts.
    DropDownTest()
    {
        themeSet(Ref<GuiwidgetsTheme>(new ArrowTheme()));
        Ref<CellStyleTable> const shared = defaultCellStyles();
        Ref<CellStyleTable> const mine = styles();
        for (uint32_t i = 0; i < CellStyleTable::size; ++i)
            shared->at(i)->font = mine->at(i)->font;
    }
    ~DropDownTest() override
    {
        pressElsewhere(639, 479); // closes what a failed case left open
        themeSet(Ref<GuiwidgetsTheme>());
        for (uint32_t i = 0; i < CellStyleTable::size; ++i)
            defaultCellStyles()->at(i)->font = Ref<Font>();
    }

    // A press on the main frame as the window system delivers it: while a popup is
    // open the process grabs the pointer and such presses reach only the grab
    // channel, at screen points.
    void pressAt(int32_t x, int32_t y)
    {
        if (MouseGrabber::onPress()->count() > 0) {
            Point const window = frame->pos();
            pressElsewhere(window.x + x, window.y + y);
            return;
        }
        move(x, y);
        pointer(frame, MouseEv::press, x, y);
        release(x, y);
    }
    void release(int32_t x, int32_t y)
    {
        if (MouseGrabber::onPress()->count() > 0)
            return; // to the grab, which hears no releases here
        pointer(frame, MouseEv::release, x, y);
    }
    void pressBox() { pressAt(25, 27); }
    // The host's pointer at a screen point with these buttons held, routed by the
    // window manager and handed to the frames by the messenger, as on the real system.
    void hostPointer(int32_t x, int32_t y, uint32_t buttons)
    {
        Point const at = WinDesk::instance().pointer();
        HostCall::MouseEvent event = {};
        event.dx = x - at.x;
        event.dy = y - at.y;
        event.buttons = buttons;
        ++now;
        WinDesk::instance().mouse(event);
        Messenger* const messenger = Messenger::get();
        while (messenger->winGroup()->waiting() > 0)
            messenger->pump(app.get());
    }
    void hostClick(Point at)
    {
        hostPointer(at.x, at.y, 0);
        hostPointer(at.x, at.y, WinButton::left);
        hostPointer(at.x, at.y, 0);
    }
    void tapSpace()
    {
        key(space);
        frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::release, space, 0, 0, ++now)));
    }
    void pressArrow()
    {
        Point const p = boxComp->child(1)->comp()->screenPos();
        pressAt(p.x + 2, p.y + 2);
    }

    // The rows of an open list (popup content, list box, list).
    static Ref<Comp> rowsOf(Ref<Frame> const& popup)
    {
        return popup->content()->comp()->child(0)->comp()->child(0)->comp();
    }
    // Press (and release) the pointer inside row i of the open list.
    void chooseRow(Ref<Frame> const& popup, uint32_t row, uint32_t id = MouseEv::press)
    {
        Ref<Comp> const cell = rowsOf(popup)->child(row)->comp();
        Point const p = cell->screenPos();
        pointer(popup, MouseEv::move, p.x + 1, p.y + 1);
        pointer(popup, id, p.x + 1, p.y + 1);
    }
    // A press in the list right of the rows, where there is none.
    void pressBesideTheRows(Ref<Frame> const& popup)
    {
        Ref<Comp> const rows = rowsOf(popup);
        Point const p = rows->screenPos();
        int32_t const x = p.x + int32_t(impl(rows)->size().width) - 2;
        pointer(popup, MouseEv::move, x, p.y + 1);
        pointer(popup, MouseEv::press, x, p.y + 1);
    }

    Ref<Comp> boxComp;
};

class DropDownListTest : public DropDownTest {
protected:
    DropDownListTest()
    {
        list = DropDownList::create(1, strings({ "FAT", "NTFS", "Raw" }));
        boxComp = list->comp();
        place(list, 20, 20, 100, 16);
    }

    std::string shown()
    {
        for (std::string const& line : drawn(frame))
            if (line.rfind("text '", 0) == 0)
                return line;
        return "";
    }

    Ref<DropDownList> list;
};

TEST_F(DropDownListTest, ShowsItsValueAndOpensTheListBelowTheBox)
{
    EXPECT_EQ(shown(), "text 'NTFS' 0,0 #000000");
    pressBox();
    std::vector<Ref<Frame>> open = popups();
    ASSERT_EQ(open.size(), 1u);
    // Below the box, one pixel wider on each side.
    EXPECT_EQ(at(open[0]->pos()), "59,66");
    EXPECT_EQ(open[0]->size().width, 102u);
    EXPECT_EQ(rowsOf(open[0])->count(), 3u);
    pressBox(); // a second press closes it, the value stays
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(shown(), "text 'NTFS' 0,0 #000000");
}

TEST_F(DropDownListTest, NearTheBottomOfTheScreenTheListOpensAboveTheBox)
{
    frame->setPos(40, 440); // the box at 460 to 475 on a screen 480 high
    pressBox();
    std::vector<Ref<Frame>> open = popups();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(at(open[0]->pos()), at(Point(59, 460 - int32_t(open[0]->size().height))));
}

TEST_F(DropDownListTest, ThePressOnTheArrowOpensOnceAndAgainAfterAPressOutside)
{
    pressArrow();
    ASSERT_EQ(popups().size(), 1u);
    pressArrow();
    EXPECT_TRUE(popups().empty());
    pressArrow();
    ASSERT_EQ(popups().size(), 1u);
    pressElsewhere(600, 400);
    EXPECT_TRUE(popups().empty());
    pressArrow();
    EXPECT_EQ(popups().size(), 1u);
    pressElsewhere(600, 400);
    // The arrow, which has the focus, also answers Space.
    tapSpace();
    EXPECT_EQ(popups().size(), 1u);
    tapSpace();
    EXPECT_TRUE(popups().empty());
}

TEST_F(DropDownListTest, ChoosingARowShowsItsValueAndNoRowChangesNothing)
{
    struct Case {
        char const* what;
        int row; // -1: beside the rows
        uint32_t id;
        char const* shown;
    };
    Case const cases[] = {
        { "press on a row", 2, MouseEv::press, "text 'Raw' 0,0 #000000" },
        { "release on a row", 0, MouseEv::release, "text 'FAT' 0,0 #000000" },
        { "press beside the rows", -1, MouseEv::press, "text 'FAT' 0,0 #000000" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        pressBox();
        std::vector<Ref<Frame>> open = popups();
        ASSERT_EQ(open.size(), 1u);
        if (c.row < 0)
            pressBesideTheRows(open[0]);
        else
            chooseRow(open[0], uint32_t(c.row), c.id);
        EXPECT_TRUE(popups().empty());
        EXPECT_EQ(shown(), c.shown);
    }
}

TEST_F(DropDownListTest, TheWindowManagerRoutesAClickOnARowToTheOpenListAndOneOnTheOwnerToTheGrab)
{
    frame->visible(true);
    pressBox();
    std::vector<Ref<Frame>> open = popups();
    ASSERT_EQ(open.size(), 1u);
    // The row's place in its frame, moved onto the screen.
    Point const raw = rowsOf(open[0])->child(2)->comp()->screenPos();
    Point const list = open[0]->pos();
    hostClick(Point(list.x + raw.x + 1, list.y + raw.y + 1));
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(shown(), "text 'Raw' 0,0 #000000");
    // A click on the owner frame beside the box closes the list and chooses nothing.
    pressBox();
    ASSERT_EQ(popups().size(), 1u);
    Point const owner = frame->pos();
    hostClick(Point(owner.x + 200, owner.y + 150));
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(shown(), "text 'Raw' 0,0 #000000");
    frame->visible(false);
}

TEST(DropDownListCreateTest, AnIndexPastTheItemsShowsNothing)
{
    FakeKernel::start();
    Ref<DropDownList> list = DropDownList::create(5, strings({ "A" }));
    EXPECT_TRUE(list);
    EXPECT_FALSE(DropDownList::create(0, Ref<TList<Ref<String>>>()));
    FakeKernel::start().reset();
}

class DropDownInputFldTest : public DropDownTest {
protected:
    void make(Ref<TList<Ref<String>>> labels)
    {
        Ref<TList<Ref<String>>> values = strings({ "512", "1024", "2048" });
        field = labels ? DropDownInputFld::create(60, String::create("256"), values, labels)
                       : DropDownInputFld::create(60, String::create("256"), values);
        ASSERT_TRUE(field);
        boxComp = field->comp();
        place(field, 20, 20, 100, 16);
    }
    std::string text() { return plain(field->field()->text()); }

    Ref<DropDownInputFld> field;
};

TEST_F(DropDownInputFldTest, ChoosingPutsTheRowsValueNotItsLabelIntoTheField)
{
    make(strings({ "Small", "Medium" }));
    EXPECT_EQ(text(), "256");
    EXPECT_EQ(field->field()->background(), 0xCEE7FFu);
    pressBox(); // a press on the field does not open the list
    EXPECT_TRUE(popups().empty());
    field->field()->text(String::create("777")); // typed text stays until a row is chosen
    pressArrow();
    std::vector<Ref<Frame>> open = popups();
    ASSERT_EQ(open.size(), 1u);
    // Without an owner frame the list is placed by the box's place on the screen.
    EXPECT_EQ(at(open[0]->pos()), "59,66");
    // One row per value; rows past the last label show no text.
    ASSERT_EQ(rowsOf(open[0])->count(), 3u);
    Ref<Comp> const lastRow = rowsOf(open[0])->child(2)->comp();
    EXPECT_EQ(impl(lastRow)->size().width, 4u + 1u); // the insets around an empty text
    EXPECT_EQ(text(), "777");
    chooseRow(open[0], 1);
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(text(), "1024");
}

TEST_F(DropDownInputFldTest, NoRowChosenKeepsTheTextAndAPressOutsideCloses)
{
    make(Ref<TList<Ref<String>>>());
    pressArrow();
    std::vector<Ref<Frame>> open = popups();
    ASSERT_EQ(open.size(), 1u);
    pressBesideTheRows(open[0]);
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(text(), "256");
    pressArrow();
    ASSERT_EQ(popups().size(), 1u);
    pressElsewhere(600, 400);
    EXPECT_TRUE(popups().empty());
    pressArrow();
    open = popups();
    ASSERT_EQ(open.size(), 1u);
    chooseRow(open[0], 2, MouseEv::release);
    EXPECT_EQ(text(), "2048");
}

}
