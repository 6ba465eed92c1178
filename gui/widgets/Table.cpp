/*
 * Builds a grid out of plain components: an outer one under a table layout, with one transparent
 * child per cell that lays out its own items in a row. create adds the cells row by row, and later
 * calls work out a cell's child index from that same order. The outer component's children must
 * therefore not be added to, removed or reordered.
 */
#include "gui/widgets/Table.h"

#include "gui/base/Comp.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/TableLayout.h"

namespace {

class TableImpl : public Table {
public:
    TableImpl(Ref<Comp> comp, uint32_t columns, uint32_t rows)
        : m_columns(columns)
        , m_rows(rows)
        , m_comp(comp)
    {
    }

    Ref<Comp> comp() override { return m_comp; }

    void ins(uint32_t column, uint32_t row, Ref<ContainerInt> const& item) override
    {
        if (Ref<Comp> cell = cellAt(column, row))
            cell->ins(item);
    }

    void ins(uint32_t column, uint32_t row, Ref<ContainerInt> const& item, uint32_t position) override
    {
        if (Ref<Comp> cell = cellAt(column, row))
            cell->ins(position, item);
    }

    void del(uint32_t column, uint32_t row, Ref<ContainerInt> const& item) override
    {
        if (Ref<Comp> cell = cellAt(column, row))
            cell->del(item);
    }

    void del(uint32_t column, uint32_t row, uint32_t position) override
    {
        if (Ref<Comp> cell = cellAt(column, row))
            cell->delAt(position);
    }

    Ref<ContainerInt> at(uint32_t column, uint32_t row) override { return cellAt(column, row); }

private:
    // Cells are the children row by row, left to right.
    Ref<Comp> cellAt(uint32_t column, uint32_t row)
    {
        // The column needs its own check: in a table of 3 columns and 2 rows, column 3 of row 0
        // would otherwise give index 3, the first cell of row 1.
        if (column >= m_columns || row >= m_rows)
            return Ref<Comp>();
        // With 3 columns, column 2 of row 1 is child 1 * 3 + 2 = 5.
        Ref<ContainerInt> cell = m_comp->child(row * m_columns + column);
        return cell ? cell->comp() : Ref<Comp>();
    }

    uint32_t m_columns;
    uint32_t m_rows;
    Ref<Comp> m_comp;
};

}

Table::~Table() = default;

Ref<Table> Table::create(uint32_t columns, uint32_t rows)
{
    Ref<Comp> comp = Comp::create();
    Ref<Layout> layout = TableLayout::create(columns, rows);
    if (!comp || !layout)
        return Ref<Table>();
    comp->setLayout(layout);
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
            Ref<Comp> cell = Comp::create();
            Ref<Layout> cellLayout = HLayout::create();
            if (!cell || !cellLayout)
                return Ref<Table>();
            cell->setTransparent(true);
            cell->setLayout(cellLayout);
            comp->ins(cell);
            // The child count tells whether the cell went in; a missing one would shift the index
            // of each cell after it. With 3 columns, the count after column 0 of row 1 must be 4.
            if (comp->count() != row * columns + column + 1)
                return Ref<Table>();
        }
    }
    return Ref<Table>(new TableImpl(comp, columns, rows));
}
