#include "loader/server/ClientTable.h"

#include "loader/server/BinaryClient.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"

#include <new>

namespace {

Ref<BinaryClient>* newEntries(uint32_t count)
{
    auto* entries = static_cast<Ref<BinaryClient>*>(Heap::alloc(count * sizeof(Ref<BinaryClient>)));
    if (entries) {
        for (uint32_t i = 0; i < count; ++i)
            new (&entries[i]) Ref<BinaryClient>();
    }
    return entries;
}

void deleteEntries(Ref<BinaryClient>* entries, uint32_t count)
{
    if (!entries)
        return;
    for (uint32_t i = count; i > 0; --i)
        entries[i - 1].~Ref<BinaryClient>();
    Heap::free(entries);
}

}

Ref<ClientTable> ClientTable::create()
{
    Ref<ClientTable> table(new ClientTable);
    if (!table || !table->allocate(initialCapacity))
        return Ref<ClientTable>();
    for (uint32_t i = 0; i < initialCapacity; ++i)
        table->m_freeIds[i] = i;
    table->m_top = initialCapacity - 1;
    return table;
}

ClientTable::~ClientTable()
{
    deleteEntries(m_entries, m_capacity);
    Heap::free(m_used);
    Heap::free(m_freeIds);
}

bool ClientTable::allocate(uint32_t capacity)
{
    if (capacity > 0x3FFFFFFFu / sizeof(Ref<BinaryClient>))
        return false;
    Ref<BinaryClient>* entries = newEntries(capacity);
    auto* used = static_cast<uint8_t*>(Heap::alloc(capacity));
    auto* freeIds = static_cast<uint32_t*>(Heap::alloc(capacity * 4));
    if (!entries || !used || !freeIds) {
        deleteEntries(entries, capacity);
        Heap::free(used);
        Heap::free(freeIds);
        return false;
    }
    for (uint32_t i = 0; i < capacity; ++i) {
        used[i] = i < m_capacity ? m_used[i] : 0;
        if (i < m_capacity)
            entries[i] = m_entries[i];
    }
    deleteEntries(m_entries, m_capacity);
    Heap::free(m_used);
    Heap::free(m_freeIds);
    m_entries = entries;
    m_used = used;
    m_freeIds = freeIds;
    m_capacity = capacity;
    return true;
}

bool ClientTable::grow()
{
    uint32_t const old = m_capacity;
    // Only id 0 is free when the table grows, so the stack needs nothing else.
    KORVANE_ASSERT(m_top == 0);
    if (!allocate(old * 2))
        return false;
    m_freeIds[0] = 0;
    for (uint32_t i = 0; i < old; ++i)
        m_freeIds[1 + i] = old + i;
    m_top = old;
    return true;
}

uint32_t ClientTable::take(Ref<BinaryClient> client)
{
    if (m_top == 0 && !grow())
        return 0;
    uint32_t id = m_freeIds[m_top--];
    m_entries[id] = client;
    m_used[id] = 1;
    return id;
}

void ClientTable::release(uint32_t id)
{
    if (id >= m_capacity || !m_used[id])
        return;
    m_freeIds[++m_top] = id;
    m_entries[id].release();
    m_used[id] = 0;
}

Ref<BinaryClient> ClientTable::lookup(uint32_t id)
{
    if (id >= m_capacity || !m_used[id])
        return Ref<BinaryClient>();
    return m_entries[id];
}

uint32_t ClientTable::capacity()
{
    return m_capacity;
}
