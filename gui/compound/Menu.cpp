/*
 * Keeps a list of rows that outlives its popups: opening puts the list into a new box and popup,
 * closing takes it out again for the next time. Cells, sub-menus and enabled flags lie in three
 * lists parallel to the visible one, so a row has the same index in all four. Pointer movement
 * arrives through maySelect(), which highlights rows and opens sub-menus, while event() handles
 * clicks, the context press on an attached component and the popup's hiding.
 */
#include "gui/compound/Menu.h"

#include "gui/base/Frame.h"
#include "gui/base/MouseEv.h"
#include "gui/base/VisibleEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/MenuRows.h"
#include "gui/compound/PopupPlace.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/Popup.h"
#include "platform/oslayout/LayoutItem.h"
#include "runtime/TList.h"

namespace {

constexpr uint32_t contextButton = 1;

class MenuImpl final : public Menu, public ListFldCheck, public EventHdlr {
public:
    MenuImpl()
    {
        // Covers the set-up of the list, which receives references to this before the creator
        // holds one.
        lockRef();
        m_list = ListFld::create();
        m_cells = TList<Ref<TextCell>>::create();
        m_submenus = TList<Ref<Menu>>::create();
        m_enabled = TList<bool>::create();
        if (m_list && m_cells && m_submenus && m_enabled) {
            MenuRows::setUpList(m_list, Ref<ListFldCheck>(this), Ref<EventHdlr>(this));
            m_complete = true;
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    // A separator is a full row with an empty cell and a false enabled flag, so it counts in
    // count() and shifts the indices of the rows after it.
    void insSeparator(uint32_t index) override
    {
        Ref<ContainerInt> const line = Filler::create(Filler::horizontal, 1);
        if (line)
            insRow(index, Ref<TextCell>(), line, false);
    }

    bool isEnabled(uint32_t index) override { return m_enabled->get(index); }

    void setEnabled(uint32_t index, bool enabled) override
    {
        if (index >= m_enabled->count())
            return;
        // Replaces the flag by removing it and inserting the new one at the same index, after the
        // range check has made sure that there is one to replace.
        m_enabled->del(index);
        m_enabled->ins(index, enabled);
        if (Ref<TextCell> cell = m_cells->get(index))
            MenuRows::plain(cell, enabled);
    }

    void setSubmenu(uint32_t index, Ref<Menu> menu) override
    {
        if (index >= m_submenus->count())
            return;
        m_submenus->del(index);
        m_submenus->ins(index, menu);
    }

    void attach(Ref<Comp> comp) override
    {
        if (!comp)
            return;
        // Remembered so that event() can recognise presses coming from this component's channel.
        m_attached = comp;
        comp->onMousePress()->ins(Ref<EventHdlr>(this));
    }

    void ins(uint32_t index, Ref<String> text) override
    {
        if (Ref<TextCell> cell = MenuRows::row(text))
            insRow(index, cell, cell, true);
    }

    void del(uint32_t index) override
    {
        if (index >= m_cells->count())
            return;
        // The row leaves all four lists together; missing one would give every later row its
        // neighbour's flag or sub-menu.
        m_cells->del(index);
        m_list->del(index);
        m_submenus->del(index);
        m_enabled->del(index);
    }

    uint32_t count() override { return m_list->count(); }

    void open(int32_t x, int32_t y) override
    {
        // An open menu stays where it is, and a second call does not move it.
        if (m_popup)
            return;
        Ref<Popup> const popup = Popup::create(Ref<Frame>(), false, false);
        if (!popup || !popup->content())
            return;
        Ref<Container> const box = MenuRows::box(m_list);
        if (!box)
            return;
        // Recorded once both the popup and the box exist, so a failure above leaves the menu
        // closed and able to open later.
        m_popup = popup;
        m_box = box;
        popup->content()->comp()->ins(box);
        Dim const preferred = layoutOf(popup->content())
                                  ->sizeOf(LayoutItem::preferredSize, Frame::defaultLevel, Frame::defaultLevel);
        popup->size(preferred.width, preferred.height);
        // The anchor has both corners at the same point, so the menu is placed at the given
        // position rather than beside a widget.
        popup->place(Rect(x, y, x, y), PopupPlace::belowAnchor, false, true);
        popup->onHide()->ins(Ref<EventHdlr>(this));
        popup->visible(true);
    }

    void close() override
    {
        Ref<Popup> const popup = m_popup;
        if (!popup)
            return;
        // Comes before dispose() for two reasons: the list must be out of the box to be used
        // again, and a hide event leading back into close() must find no popup.
        forget();
        popup->dispose();
    }

    // ListFldCheck: the row under the pointer is highlighted and opens its sub-menu.
    bool maySelect(int32_t index) override
    {
        // The list still reports the row being left, which gets its plain look back according to
        // its enabled flag.
        int32_t const current = m_list->selected();
        if (Ref<TextCell> cell = MenuRows::cellAt(m_cells, current))
            MenuRows::plain(cell, m_enabled->get(uint32_t(current)));
        Ref<TextCell> const cell = MenuRows::cellAt(m_cells, index);
        // A separator has no cell, so moving onto it restores the old row but leaves an open
        // sub-menu open. A disabled row closes the sub-menu and is not highlighted.
        if (!cell)
            return true;
        MenuRows::closeSubmenu(m_openSubmenu);
        if (!m_enabled->get(uint32_t(index)))
            return true;
        MenuRows::highlight(cell);
        // The sub-menu starts at the cell's top right: for a cell 80 wide the point is (80, 0).
        if (Ref<Menu> submenu = m_submenus->get(uint32_t(index)))
            MenuRows::openSubmenu(m_openSubmenu, submenu, cell, Point(int32_t(layoutOf(cell)->size().width), 0));
        return true;
    }

    bool mayDeselect(int32_t) override { return true; }
    bool mayMoveCursor(int32_t) override { return false; }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override
    {
        if (VisibleEv::cast(event)) {
            // Closed from outside (a press elsewhere): ready to open again.
            close();
            return;
        }
        Ref<MouseEv> const mouse = MouseEv::cast(event);
        if (!mouse)
            return;
        // Presses on the attached component and on the menu's own list are both mouse events; the
        // node they came through tells them apart. A press on the component opens the menu with
        // the context button and otherwise does nothing.
        if (m_attached && node.get() == m_attached->onMousePress().get()) {
            if (mouse->button() == contextButton) {
                Point const at = screenPointOf(m_attached, mouse->pos());
                open(at.x, at.y);
            }
            return;
        }
        // Button 0 on the list closes the menu; other buttons leave it open.
        if (mouse->button() == 0)
            close();
    }

private:
    // Inserts into the parallel lists first and undoes the earlier steps when a later one fails,
    // so they stay equally long. An index equal to the count appends, a larger one is refused:
    // with 3 rows, 3 is accepted and 4 is not. The visible list comes last, when the row's data is
    // in place.
    void insRow(uint32_t index, Ref<TextCell> const& cell, Ref<ContainerInt> const& item, bool enabled)
    {
        if (index > m_cells->count() || !m_cells->ins(index, cell))
            return;
        if (!m_submenus->ins(index, Ref<Menu>())) {
            m_cells->del(index);
            return;
        }
        if (!m_enabled->ins(index, enabled)) {
            m_cells->del(index);
            m_submenus->del(index);
            return;
        }
        m_list->ins(index, item);
    }

    void forget()
    {
        // Detaches the list from its box so that the next open() can put it into a new one.
        if (m_box)
            m_box->comp()->del(m_list);
        m_box = Ref<Container>();
        m_popup = Ref<Popup>();
    }

    Ref<ListFld> m_list;
    Ref<TList<Ref<TextCell>>> m_cells;
    Ref<TList<Ref<Menu>>> m_submenus;
    // The sub-menu opened from the row under the pointer, kept so that moving to another row can
    // close it.
    Ref<Menu> m_openSubmenu;
    Ref<TList<bool>> m_enabled;
    Ref<Popup> m_popup;
    Ref<Container> m_box;
    Ref<Comp> m_attached;
    bool m_complete = false;
};

}

Menu::~Menu() = default;

Ref<Menu> Menu::create()
{
    // Returns an empty reference if the object or one of its four lists could not be made.
    Ref<MenuImpl> menu(new MenuImpl());
    if (!menu || !menu->isComplete())
        return Ref<Menu>();
    return menu;
}
