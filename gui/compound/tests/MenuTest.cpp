#include "gui/compound/Menu.h"
#include "gui/compound/Menubar.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/WidgetKeys.h"

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

using namespace WidgetKeys;

bool has(Lines const& lines, std::string const& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MenuTest : public CompoundHarness {
protected:
    // "Open", a separator, "Save" (disabled), "Quit".
    Ref<Menu> fileMenu()
    {
        Ref<Menu> menu = Menu::create();
        EXPECT_TRUE(menu);
        menu->ins(0, String::create("Open"));
        menu->insSeparator(1);
        menu->ins(2, String::create("Save"));
        menu->ins(3, String::create("Quit"));
        menu->setEnabled(2, false);
        return menu;
    }

    // The list of rows inside a menu's popup frame (box, then list).
    static Ref<Comp> listOf(Ref<Frame> const& popup)
    {
        return popup->content()->comp()->child(0)->comp()->child(0)->comp();
    }

    // A point inside row i of the popup, in the popup frame's coordinates.
    static Point rowPoint(Ref<Frame> const& popup, uint32_t row)
    {
        Ref<Comp> const list = listOf(popup);
        CompImpl* const cell = impl(list->child(row));
        Point const box = impl(popup->content()->comp()->child(0))->pos();
        Point const inList = impl(list)->pos();
        return Point(box.x + inList.x + cell->pos().x + 1,
                     box.y + inList.y + cell->pos().y + int32_t(cell->size().height) / 2);
    }

    void hover(Ref<Frame> const& popup, uint32_t row)
    {
        Point const p = rowPoint(popup, row);
        pointer(popup, MouseEv::move, p.x, p.y);
    }

    // The colours each text row of the popup shows: "Open #000080/#ffffff".
    Lines looks(Ref<Frame> const& popup)
    {
        Lines out;
        Lines const lines = drawn(popup);
        std::string fill;
        for (std::string const& line : lines) {
            if (line.rfind("fill", 0) == 0)
                fill = line.substr(line.size() - 7);
            else if (line.rfind("text '", 0) == 0) {
                std::string const text = line.substr(6, line.find('\'', 6) - 6);
                out.push_back(text + " " + fill + "/" + line.substr(line.size() - 7));
            }
        }
        return out;
    }
};

TEST_F(MenuTest, OpensBelowThePointOnceAndClosesOnce)
{
    Ref<Menu> menu = fileMenu();
    EXPECT_EQ(menu->count(), 4u);
    menu->close(); // closed: nothing
    menu->open(100, 50);
    std::vector<Ref<Frame>> shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(at(shown[0]->pos()), "100,51");
    Dim const size = shown[0]->size();
    menu->open(300, 300); // open: stays where it is
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(at(shown[0]->pos()), "100,51");
    // Sized to its content: a border of 1 around the rows.
    Ref<Comp> const list = listOf(shown[0]);
    EXPECT_EQ(size.height, impl(list)->size().height + 2);
    EXPECT_EQ(looks(shown[0]), (Lines { "Open #c0c0c0/#000000", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" }));

    menu->close();
    EXPECT_TRUE(popups().empty());
    menu->close();
    // Near the bottom of the screen it opens above the point.
    menu->open(100, 470);
    shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->pos().y, 470 - int32_t(shown[0]->size().height));
    menu->close();
    // At the right edge it moves left until it fits on the screen.
    menu->open(630, 10);
    shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(at(shown[0]->pos()), at(Point(640 - int32_t(shown[0]->size().width), 11)));
}

TEST_F(MenuTest, TheRowUnderThePointerIsHighlightedButNeverASeparatorOrADisabledRow)
{
    Ref<Menu> menu = fileMenu();
    menu->open(100, 50);
    Ref<Frame> popup = popups().at(0);
    struct Step {
        uint32_t row;
        Lines looks;
    };
    Step const steps[] = {
        { 0, { "Open #000080/#ffffff", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" } },
        { 2, { "Open #c0c0c0/#000000", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" } },
        { 3, { "Open #c0c0c0/#000000", "Save #c0c0c0/#808080", "Quit #000080/#ffffff" } },
        // Leaving a disabled row keeps it grey.
        { 2, { "Open #c0c0c0/#000000", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" } },
        { 0, { "Open #000080/#ffffff", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" } },
    };
    for (Step const& step : steps) {
        hover(popup, step.row);
        EXPECT_EQ(looks(popup), step.looks) << "row " << step.row;
    }
}

TEST_F(MenuTest, KeysMoveTheHighlightThroughTheRows)
{
    Ref<Menu> menu = fileMenu();
    menu->open(100, 50);
    Ref<Frame> popup = popups().at(0);
    EXPECT_TRUE(impl(listOf(popup))->hasFocus());
    key(popup, down);
    EXPECT_TRUE(has(looks(popup), "Open #000080/#ffffff"));
    key(popup, down); // the separator: nothing highlighted
    key(popup, down); // the disabled row: nothing highlighted
    Lines const none = { "Open #c0c0c0/#000000", "Save #c0c0c0/#808080", "Quit #c0c0c0/#000000" };
    EXPECT_EQ(looks(popup), none);
    key(popup, down);
    EXPECT_TRUE(has(looks(popup), "Quit #000080/#ffffff"));
    key(popup, up);
    key(popup, up);
    key(popup, up);
    EXPECT_TRUE(has(looks(popup), "Open #000080/#ffffff"));
}

TEST_F(MenuTest, SubmenusOpenRightOfTheirRowAndCloseWhenThePointerMovesOn)
{
    Ref<Menu> menu = fileMenu();
    Ref<Menu> recent = Menu::create();
    recent->ins(0, String::create("a.img"));
    Ref<Menu> more = Menu::create();
    more->ins(0, String::create("b.img"));
    menu->setSubmenu(0, recent);
    menu->setSubmenu(3, more);
    menu->setSubmenu(2, more); // a disabled row's sub-menu never opens
    menu->open(100, 50);
    Ref<Frame> popup = popups().at(0);

    hover(popup, 0);
    std::vector<Ref<Frame>> shown = popups();
    ASSERT_EQ(shown.size(), 2u);
    CompImpl* const row = impl(listOf(popup)->child(0));
    Point const rowOnScreen = impl(listOf(popup))->child(0)->comp()->screenPos();
    EXPECT_EQ(at(shown[1]->pos()), at(Point(100 + rowOnScreen.x + int32_t(row->size().width), 51 + rowOnScreen.y + 1)));
    EXPECT_TRUE(has(looks(shown[1]), "a.img #c0c0c0/#000000"));

    key(popup, down); // the separator (by key: it is too narrow for the pointer) leaves the sub-menu open
    EXPECT_EQ(popups().size(), 2u);
    hover(popup, 3); // another row closes it and opens its own
    shown = popups();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(has(looks(shown[1]), "b.img #c0c0c0/#000000"));
    hover(popup, 2); // a disabled row closes it
    EXPECT_EQ(popups().size(), 1u);
    menu->setSubmenu(0, Ref<Menu>());
    hover(popup, 0);
    EXPECT_EQ(popups().size(), 1u);
}

TEST_F(MenuTest, ThePrimaryButtonReleasedOverTheMenuClosesIt)
{
    Ref<Menu> menu = fileMenu();
    menu->open(100, 50);
    Ref<Frame> popup = popups().at(0);
    Point const p = rowPoint(popup, 3);
    hover(popup, 3);
    pointer(popup, MouseEv::release, p.x, p.y, 1);
    EXPECT_EQ(popups().size(), 1u);
    pointer(popup, MouseEv::release, p.x, p.y, 0);
    EXPECT_TRUE(popups().empty());
    menu->open(10, 10);
    EXPECT_EQ(popups().size(), 1u);
}

TEST_F(MenuTest, APressOutsideClosesTheMenuAndItOpensAgain)
{
    Ref<Menu> menu = fileMenu();
    menu->open(100, 50);
    ASSERT_EQ(popups().size(), 1u);
    pressElsewhere(5, 5);
    EXPECT_TRUE(popups().empty());
    menu->open(200, 60);
    std::vector<Ref<Frame>> shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(at(shown[0]->pos()), "200,61");
    EXPECT_EQ(looks(shown[0]).size(), 3u);
}

TEST_F(MenuTest, AnAttachedMenuOpensAtAPressOfButtonOne)
{
    Ref<Comp> area = Comp::create();
    place(area, 20, 10, 100, 80);
    Ref<Menu> menu = fileMenu();
    menu->attach(area);
    pointer(frame, MouseEv::press, 30, 20, 0);
    EXPECT_TRUE(popups().empty());
    pointer(frame, MouseEv::press, 30, 20, 1);
    std::vector<Ref<Frame>> shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    // The frame at (40, 30), the area at (20, 10), the press 10, 10 into it; opened below that point.
    EXPECT_EQ(at(shown[0]->pos()), "70,51");
}

TEST_F(MenuTest, RowsKeepTheirFlagsWhenOthersAreDeleted)
{
    Ref<Menu> menu = fileMenu();
    menu->del(0);
    EXPECT_EQ(menu->count(), 3u);
    EXPECT_TRUE(menu->isEnabled(0) == false); // the separator
    EXPECT_FALSE(menu->isEnabled(1)); // "Save"
    EXPECT_TRUE(menu->isEnabled(2)); // "Quit"
    menu->del(7);
    menu->setEnabled(9, true);
    menu->setSubmenu(9, Menu::create());
    menu->ins(9, String::create("far"));
    EXPECT_EQ(menu->count(), 3u);
    EXPECT_FALSE(menu->isEnabled(9));
}

}

namespace {

// Titles "File" and "Edit" with menus and "Help" without, in a bar at the top of
// the main frame; the titles are 20, 24 and 24 wide and 14 high inside a border of 1.
class MenubarTest : public MenuTest {
protected:
    MenubarTest()
    {
        bar = Menubar::create();
        file = fileMenu();
        edit = Menu::create();
        edit->ins(0, String::create("Copy"));
        bar->ins(0, String::create("File"), file);
        bar->ins(1, String::create("Edit"), edit);
        bar->ins(2, String::create("Help"), Ref<Menu>());
        place(bar->comp(), 0, 0, 300, 16);
    }

    Lines titles()
    {
        Lines out;
        std::string fill;
        for (std::string const& line : drawn(frame)) {
            if (line.rfind("fill", 0) == 0)
                fill = line;
            else if (line.rfind("text '", 0) == 0)
                out.push_back(fill + " " + line.substr(5));
        }
        return out;
    }

    Ref<Menubar> bar;
    Ref<Menu> file;
    Ref<Menu> edit;
};

TEST_F(MenubarTest, TitlesKeepTheirWidthAndOpenTheirMenusBelowThem)
{
    EXPECT_EQ(bar->count(), 3u);
    EXPECT_EQ(titles(),
              (Lines { "fill 0,0,19,13 #c0c0c0 'File' 0,0 #000000", "fill 0,0,23,13 #c0c0c0 'Edit' 0,0 #000000",
                       "fill 0,0,23,13 #c0c0c0 'Help' 0,0 #000000" }));
    struct Step {
        int32_t x; // pointer in the bar's row of titles
        char const* menuAt; // where the one open menu is, nullptr for none
        Lines titles;
    };
    Step const steps[] = {
        { 5,
          "41,46",
          { "fill 0,0,19,13 #000080 'File' 0,0 #ffffff", "fill 0,0,23,13 #c0c0c0 'Edit' 0,0 #000000",
            "fill 0,0,23,13 #c0c0c0 'Help' 0,0 #000000" } },
        { 30,
          "61,46",
          { "fill 0,0,19,13 #c0c0c0 'File' 0,0 #000000", "fill 0,0,23,13 #000080 'Edit' 0,0 #ffffff",
            "fill 0,0,23,13 #c0c0c0 'Help' 0,0 #000000" } },
        // A title without a menu is highlighted and closes the open one.
        { 50,
          nullptr,
          { "fill 0,0,19,13 #c0c0c0 'File' 0,0 #000000", "fill 0,0,23,13 #c0c0c0 'Edit' 0,0 #000000",
            "fill 0,0,23,13 #000080 'Help' 0,0 #ffffff" } },
        { 30,
          "61,46",
          { "fill 0,0,19,13 #c0c0c0 'File' 0,0 #000000", "fill 0,0,23,13 #000080 'Edit' 0,0 #ffffff",
            "fill 0,0,23,13 #c0c0c0 'Help' 0,0 #000000" } },
        // Leaving the bar takes the highlight away; the open menu stays.
        { 150,
          "61,46",
          { "fill 0,0,19,13 #c0c0c0 'File' 0,0 #000000", "fill 0,0,23,13 #c0c0c0 'Edit' 0,0 #000000",
            "fill 0,0,23,13 #c0c0c0 'Help' 0,0 #000000" } },
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.x);
        pointer(frame, MouseEv::move, step.x, step.x == 150 ? 100 : 7);
        std::vector<Ref<Frame>> const shown = popups();
        if (step.menuAt) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(at(shown[0]->pos()), step.menuAt);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(titles(), step.titles);
    }
    bar->del(0);
    bar->del(5);
    EXPECT_EQ(bar->count(), 2u);
}

}
