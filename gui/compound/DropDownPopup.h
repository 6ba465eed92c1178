#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/Popup.h"
#include "runtime/String.h"
#include "runtime/TList.h"

// The list of a drop-down, opened in a popup under its box, as wide as the box
// and one pixel past it on each side; above the box when it does not fit below.
namespace DropDownPopup {

// The light blue of a drop-down's box.
constexpr uint32_t lightBlue = 0xCEE7FF;

using Rows = TList<Ref<String>>;

// The owner frame (may be empty) takes the anchor in its own coordinates; without
// one the anchor is the box's place on the screen. The handler hears presses and
// releases on the list and the popup's closing. False when nothing opened.
bool open(Ref<Comp> const& box, Ref<Frame> const& owner, bool grabMouse, Ref<Rows> const& rows,
          Ref<EventHdlr> const& handler, Ref<Popup>* popup, Ref<TextList>* list);

// Closes the popup for good and forgets it; nothing when there is none.
void close(Ref<Popup>* popup);

// While the list is open the popup takes the pointer, so the arrow that opened it
// never hears the release of that press: once the list is closed the arrow gets
// a release outside itself (no click) when it is still down.
void releaseArrow(Ref<ButtonInt> const& arrow);

// The row's text, or empty for an index outside the rows.
Ref<String> rowText(Ref<Rows> const& rows, int32_t index);

}
