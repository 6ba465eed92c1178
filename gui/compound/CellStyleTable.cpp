/*
 * Builds a table by filling its slots one by one; if one style cannot be made, the partly filled
 * table is dropped and an empty reference returned.
 */
#include "gui/compound/CellStyleTable.h"

Ref<CellStyleTable> CellStyleTable::create()
{
    Ref<CellStyleTable> table(new CellStyleTable());
    if (!table)
        return table;
    for (Ref<CellStyle>& entry : table->m_entries) {
        entry = CellStyle::create();
        if (!entry)
            return Ref<CellStyleTable>();
    }
    return table;
}

CellStyleTable::~CellStyleTable() = default;

Ref<CellStyle> CellStyleTable::at(uint32_t index)
{
    return index < size ? m_entries[index] : Ref<CellStyle>();
}
