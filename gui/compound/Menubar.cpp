#include "gui/compound/Menubar.h"

#include "gui/compound/LayoutOf.h"
#include "gui/compound/MenuRows.h"
#include "runtime/TList.h"

namespace {

class MenubarImpl final : public Menubar, public ListFldCheck, public EventHdlr {
public:
    MenubarImpl()
    {
        lockRef();
        m_list = ListFld::create(ListFld::horizontal);
        m_cells = TList<Ref<TextCell>>::create();
        m_submenus = TList<Ref<Menu>>::create();
        if (m_list && m_cells && m_submenus) {
            MenuRows::setUpList(m_list, Ref<ListFldCheck>(this), Ref<EventHdlr>(this));
            m_box = MenuRows::box(m_list);
            m_complete = bool(m_box);
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    void ins(uint32_t index, Ref<String> title, Ref<Menu> menu) override
    {
        if (index > m_cells->count())
            return;
        Ref<TextCell> const cell = MenuRows::row(title);
        if (!cell || !m_cells->ins(index, cell))
            return;
        if (!m_submenus->ins(index, menu)) {
            m_cells->del(index);
            return;
        }
        m_list->ins(index, cell);
        layoutOf(cell)->setExpand(false, false);
    }

    void del(uint32_t index) override
    {
        if (index >= m_cells->count())
            return;
        m_cells->del(index);
        m_list->del(index);
        m_submenus->del(index);
    }

    Ref<Comp> comp() override { return m_box->comp(); }
    uint32_t count() override { return m_list->count(); }

    // ListFldCheck: the title under the pointer is highlighted and opens its menu.
    bool maySelect(int32_t index) override
    {
        if (Ref<TextCell> cell = MenuRows::cellAt(m_cells, m_list->selected()))
            MenuRows::plain(cell, true);
        Ref<TextCell> const cell = MenuRows::cellAt(m_cells, index);
        if (!cell)
            return true;
        MenuRows::highlight(cell);
        MenuRows::closeSubmenu(m_openSubmenu);
        if (Ref<Menu> menu = m_submenus->get(uint32_t(index)))
            MenuRows::openSubmenu(m_openSubmenu, menu, cell, Point(0, int32_t(layoutOf(cell)->size().height)));
        return true;
    }

    bool mayDeselect(int32_t) override { return true; }
    bool mayMoveCursor(int32_t) override { return false; }

    // Releases on the titles are heard and left alone.
    void event(Ref<EventNode> const&, Ref<Event> const&) override {}

private:
    Ref<ListFld> m_list;
    Ref<TList<Ref<TextCell>>> m_cells;
    Ref<TList<Ref<Menu>>> m_submenus;
    Ref<Menu> m_openSubmenu;
    Ref<Container> m_box;
    bool m_complete = false;
};

}

Menubar::~Menubar() = default;

Ref<Menubar> Menubar::create()
{
    Ref<MenubarImpl> bar(new MenubarImpl());
    if (!bar || !bar->isComplete())
        return Ref<Menubar>();
    return bar;
}
