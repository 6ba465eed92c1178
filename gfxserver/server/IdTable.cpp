/*
 * Hands out ids as indices into parallel arrays of objects and use counts, with a stack of the
 * free ids beside them. insert pops an id and sets its count to 1; remove, or the release that
 * brings the count to 0, pushes it back through free. A count of 0 is what marks an id as not in
 * use, for lookups and for walks alike. The arrays grow together and never shrink.
 */
#include "gfxserver/server/IdTable.h"

#include "runtime/Assert.h"
#include "runtime/Heap.h"

#include <new>

namespace {

constexpr uint32_t initialCapacity = 16;

}

Ref<IdTable> IdTable::create(bool counted)
{
    Ref<IdTable> table(new IdTable(counted));
    if (!table->grow())
        return Ref<IdTable>();
    return table;
}

IdTable::IdTable(bool counted)
    : m_counted(counted)
{
}

IdTable::~IdTable()
{
    for (uint32_t id = 0; id < m_capacity; ++id)
        m_objects[id].~Ref<Object>();
    Heap::free(m_objects);
    Heap::free(m_uses);
    Heap::free(m_freeStack);
}

bool IdTable::grow()
{
    uint32_t const capacity = m_capacity ? m_capacity * 2 : initialCapacity;
    // Doubling a capacity of 2^31 wraps to 0, which ends here as a failure.
    if (capacity <= m_capacity)
        return false;
    auto* const freeStack = static_cast<uint32_t*>(Heap::alloc(capacity * sizeof(uint32_t)));
    auto* const uses = static_cast<uint32_t*>(Heap::alloc(capacity * sizeof(uint32_t)));
    auto* const objects = static_cast<Ref<Object>*>(Heap::alloc(capacity * sizeof(Ref<Object>)));
    // The table is still untouched here, so after a failure it goes on working with its old
    // arrays.
    if (!freeStack || !uses || !objects) {
        Heap::free(freeStack);
        Heap::free(uses);
        Heap::free(objects);
        return false;
    }
    for (uint32_t id = 0; id < capacity; ++id) {
        // The heap gives raw memory, so each reference must be constructed before anything is
        // assigned to it.
        new (&objects[id]) Ref<Object>();
        uses[id] = 0;
    }
    for (uint32_t id = 0; id < m_capacity; ++id) {
        objects[id] = static_cast<Ref<Object>&&>(m_objects[id]);
        // Heap::free runs no destructors, so the emptied old references are ended by hand.
        m_objects[id].~Ref<Object>();
        uses[id] = m_uses[id];
    }
    for (uint32_t i = 0; i < m_freeCount; ++i)
        freeStack[i] = m_freeStack[i];
    uint32_t freeCount = m_freeCount;
    // Id 0 goes in once, at the very bottom of the stack, where insert never reaches it.
    if (m_capacity == 0)
        freeStack[freeCount++] = 0;
    // Pushed ascending, so the highest new id is handed out first.
    for (uint32_t id = m_capacity ? m_capacity : 1; id < capacity; ++id)
        freeStack[freeCount++] = id;
    Heap::free(m_freeStack);
    Heap::free(m_uses);
    Heap::free(m_objects);
    m_freeStack = freeStack;
    m_uses = uses;
    m_objects = objects;
    m_freeCount = freeCount;
    m_capacity = capacity;
    return true;
}

uint32_t IdTable::insert(Ref<Object> const& object)
{
    // One entry left means only id 0 is left. With a capacity of 16, fifteen inserts succeed and
    // the sixteenth grows the table first, then gets id 31.
    if (m_freeCount <= 1 && !grow())
        return 0;
    uint32_t const id = m_freeStack[--m_freeCount];
    m_objects[id] = object;
    m_uses[id] = 1;
    return id;
}

Ref<Object> IdTable::lookup(uint32_t id) const
{
    if (id >= m_capacity || m_uses[id] == 0)
        return Ref<Object>();
    return m_objects[id];
}

void IdTable::free(uint32_t id)
{
    m_uses[id] = 0;
    m_freeStack[m_freeCount++] = id;
    m_objects[id].release();
}

void IdTable::remove(uint32_t id)
{
    KORVANE_ASSERT(!m_counted);
    if (id != 0 && id < m_capacity && m_uses[id] != 0)
        free(id);
}

void IdTable::addUse(uint32_t id)
{
    KORVANE_ASSERT(m_counted);
    if (id != 0 && id < m_capacity && m_uses[id] != 0)
        ++m_uses[id];
}

void IdTable::release(uint32_t id)
{
    KORVANE_ASSERT(m_counted);
    // The count is tested before it is lowered, so releasing an unused id cannot wrap it below 0.
    if (id != 0 && id < m_capacity && m_uses[id] != 0 && --m_uses[id] == 0)
        free(id);
}

uint32_t IdTable::nextUsed(uint32_t after) const
{
    for (uint32_t id = after + 1; id < m_capacity; ++id) {
        if (m_uses[id] != 0)
            return id;
    }
    return 0;
}
