#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/oslayout/LayoutItem.h"
#include "platform/oslayout/OslayoutApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Arranges the children of a component (its LayoutItem). Other images call these
// by slot, so their order is fixed: the four operations stand first in the table
// (after RefCount's), the destructor after them.
//
// The layouts of this library (HLayout, VLayout, TableLayout) read the parameters
// so:
// - insets of the item: room kept free inside its edges; margins of a child: room
//   kept free around it; spacing of the item: the gap between neighbouring
//   children (horizontal between columns, vertical between rows).
// - alignment of the item, per axis: where the children go in the room they leave
//   free, by the codes of Align.h: justified means that along a row or column the
//   free room goes evenly into the gaps between children, and across, centred.
// - contentAlignment of a child, per axis: the same codes for where the child goes
//   across its row or column or in its table cell; Align::asItem takes the item's
//   alignment.
// - fill of a child, per axis: across its row or column, or in its table cell, the
//   child takes the whole room instead of its preferred size.
// - stretch and expand act through the children's maximum sizes: room beyond the
//   preferred sizes goes first, evenly, to the children that can grow at stretch
//   level 4, each up to its maximum there, then at level 3, and so on to level 1.
//   Room short of the preferred sizes is taken evenly from the children above
//   their minimum.
// - layoutData is not read.
// Only visible children are sized and placed; hidden ones are left as they are.
class OSLAYOUT_API Layout : public virtual Object {
public:
    // The size of the arrangement of the item's children of that kind (LayoutItem
    // size kinds), asking the children for the same levels.
    virtual void size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH) = 0;
    // Sets the position and size of each visible child within the item's current size.
    virtual void arrange(Ref<LayoutItem> const& item) = 0;
    // The layouts of this library answer 0 to both.
    virtual uint32_t heightForWidth(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) = 0;
    virtual uint32_t widthForHeight(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) = 0;

    ~Layout() override;

protected:
    Layout() = default;
};
