/*
 * Keeps names and values in two parallel lists, where equal indexes belong together. set is the
 * one method that changes entries and keeps both lists the same length; lookups by name scan from
 * the front.
 */
#include "loader/server/SymbolTable.h"

Ref<SymbolTable> SymbolTable::create(Ref<String> name)
{
    Ref<SymbolTable> table(new SymbolTable);
    if (!table)
        return table;
    table->m_name = name ? name : String::create();
    table->m_names = TList<Ref<String>>::create();
    table->m_values = TList<uint32_t>::create();
    if (!table->m_name || !table->m_names || !table->m_values)
        return Ref<SymbolTable>();
    return table;
}

Ref<String> SymbolTable::name()
{
    return m_name;
}

uint32_t SymbolTable::count()
{
    return m_names->count();
}

bool SymbolTable::set(uint32_t index, Ref<String> name, uint32_t value)
{
    // This index is the notFound mark, and no count could exceed it, so the filling loops would
    // never finish.
    if (index == 0xFFFFFFFFu)
        return false;
    while (m_names->count() <= index) {
        Ref<String> empty = String::create();
        if (!empty || !m_names->ins(m_names->count(), empty))
            return false;
    }
    while (m_values->count() <= index) {
        if (!m_values->ins(m_values->count(), 0))
            return false;
    }
    // Replaces by deleting and inserting at the same place, which needs the entry to exist.
    // Setting index 2 in an empty table therefore first fills 0 to 2 with blank entries.
    m_names->del(index);
    m_values->del(index);
    return m_names->ins(index, name ? name : String::create()) && m_values->ins(index, value);
}

Ref<String> SymbolTable::nameAt(uint32_t index)
{
    return m_names->get(index);
}

uint32_t SymbolTable::valueAt(uint32_t index)
{
    return m_values->get(index);
}

uint32_t SymbolTable::indexOf(Ref<String> name)
{
    if (!name)
        return notFound;
    for (uint32_t i = 0; i < m_names->count(); ++i) {
        if (m_names->get(i)->equals(name))
            return i;
    }
    return notFound;
}
