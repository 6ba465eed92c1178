#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/compound/TextCell.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ListFld.h"
#include "gui/widgets/ListFldCheck.h"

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

}
