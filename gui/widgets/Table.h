#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

#include <cstdint>

// A grid of cells laid out by a table layout; each cell holds any number of
// widgets side by side. Every operation with a column or row outside the table
// does nothing (at answers an empty Ref).
class GUIWIDGETS_API Table : public Object, public virtual ContainerInt {
public:
    static Ref<Table> create(uint32_t columns, uint32_t rows);
    ~Table() override;

    // Appends the item to the cell (an item that already has a parent stays where it is).
    virtual void ins(uint32_t column, uint32_t row, Ref<ContainerInt> const& item) = 0;
    virtual void ins(uint32_t column, uint32_t row, Ref<ContainerInt> const& item, uint32_t position) = 0;
    virtual void del(uint32_t column, uint32_t row, Ref<ContainerInt> const& item) = 0;
    virtual void del(uint32_t column, uint32_t row, uint32_t position) = 0;
    // The cell itself, also when it holds nothing.
    virtual Ref<ContainerInt> at(uint32_t column, uint32_t row) = 0;
};
