#include "gui/compound/MenuRows.h"

#include "gui/compound/LayoutOf.h"
#include "gui/compound/PopupPlace.h"
#include "platform/oslayout/VLayout.h"

namespace MenuRows {

void setUpList(Ref<ListFld> const& list, Ref<ListFldCheck> const& check, Ref<EventHdlr> const& releases)
{
    list->background(silver);
    list->check(check);
    list->hoverSelect(true);
    list->leaveDeselects(true);
    list->comp()->onMouseRelease()->ins(releases);
}

Ref<Container> box(Ref<ListFld> const& list)
{
    Ref<Container> const made = Container::create(1, silver, black);
    if (!made)
        return made;
    Ref<Comp> const comp = made->comp();
    comp->setLayout(VLayout::create());
    comp->ins(list);
    layoutOf(comp)->setInsets(1, 1, 1, 1);
    return made;
}

Ref<TextCell> row(Ref<String> const& text)
{
    Ref<TextCell> const cell = TextCell::create(text);
    if (!cell)
        return cell;
    plain(cell, true);
    layoutOf(cell)->setInsets(2, 2, 2, 2);
    return cell;
}

void highlight(Ref<TextCell> const& cell)
{
    cell->setBackground(navy);
    cell->setColor(white);
}

void plain(Ref<TextCell> const& cell, bool enabled)
{
    cell->setBackground(silver);
    cell->setColor(enabled ? black : grey);
}

Ref<TextCell> cellAt(Ref<TList<Ref<TextCell>>> const& cells, int32_t index)
{
    return index < 0 ? Ref<TextCell>() : cells->get(uint32_t(index));
}

void closeSubmenu(Ref<Menu>& open)
{
    if (Ref<Menu> const menu = open) {
        open = Ref<Menu>();
        menu->close();
    }
}

void openSubmenu(Ref<Menu>& open, Ref<Menu> const& menu, Ref<TextCell> const& cell, Point corner)
{
    open = menu;
    Point const at = screenPointOf(cell->comp(), corner);
    menu->open(at.x, at.y);
}

}
