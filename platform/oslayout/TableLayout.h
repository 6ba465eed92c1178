#pragma once

#include "platform/oslayout/Layout.h"
#include "platform/oslayout/OslayoutApi.h"

#include <cstdint>

// A grid of columns x rows cells that takes the item's children in order, row by
// row: child i sits in column i % columns of row i / columns; children past the
// last cell are not placed; a grid without cells takes only the insets. A column is as wide as its widest visible
// child, a row as high as its highest (margins included); room is shared among columns and among rows as Layout.h says
// for children.
class OSLAYOUT_API TableLayout : public Layout {
public:
    static Ref<Layout> create(uint32_t columns, uint32_t rows);
    ~TableLayout() override;

    void size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH) override;
    void arrange(Ref<LayoutItem> const& item) override;
    uint32_t heightForWidth(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) override;
    uint32_t widthForHeight(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) override;

private:
    TableLayout(uint32_t columns, uint32_t rows);
    // The children that have a cell.
    uint32_t cells(LayoutItem& item) const;
    // The widest (highest) visible child of each column (row) for a size kind, margins included.
    void measure(LayoutItem& item, uint32_t kind, uint32_t levelW, uint32_t levelH, uint32_t* widths,
                 uint32_t* heights) const;

    uint32_t m_columns;
    uint32_t m_rows;
};
