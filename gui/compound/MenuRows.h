#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/compound/Menu.h"
#include "gui/compound/TextCell.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ListFld.h"
#include "gui/widgets/ListFldCheck.h"
#include "runtime/TList.h"

// The look shared by menus and the menu bar: text rows on silver in a list that
// highlights the row under the pointer in navy, inside a box with a black border.
namespace MenuRows {

constexpr uint32_t silver = 0xC0C0C0;
constexpr uint32_t black = 0x000000;
constexpr uint32_t grey = 0x808080;
constexpr uint32_t navy = 0x000080;
constexpr uint32_t white = 0xFFFFFF;

// Silver background; the check answers every change; the pointer selects and
// leaving clears the selection; the handler hears releases on the list.
void setUpList(Ref<ListFld> const& list, Ref<ListFldCheck> const& check, Ref<EventHdlr> const& releases);

// A silver box with a black border holding the list; empty when memory is short.
Ref<Container> box(Ref<ListFld> const& list);

// A row: black text on silver, 2 pixels around it.
Ref<TextCell> row(Ref<String> const& text);

void highlight(Ref<TextCell> const& cell);
// Black text, or grey for a disabled row.
void plain(Ref<TextCell> const& cell, bool enabled);

// The cell of a row; empty for no row (-1) and for a separator.
Ref<TextCell> cellAt(Ref<TList<Ref<TextCell>>> const& cells, int32_t index);

// Closes the sub-menu kept as the open one, if any, and forgets it.
void closeSubmenu(Ref<Menu>& open);
// Keeps menu as the open one and opens it at that point of the row's cell.
void openSubmenu(Ref<Menu>& open, Ref<Menu> const& menu, Ref<TextCell> const& cell, Point corner);

}
