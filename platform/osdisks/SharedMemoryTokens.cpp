/*
 * Keeps a process-wide list of memory blocks, each found by a number and able to carry the handler
 * of the service that took it. The client enters memory, the service looks it up and offers its
 * handler, and the client fetches that handler and finally leaves the token. One lock guards the
 * list and the fields of its entries, and results are handed out as references of their own.
 */
#include "platform/osdisks/SharedMemoryTokens.h"

#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/TList.h"

#include <atomic>

namespace {

class Entry : public Object {
public:
    explicit Entry(Ref<PMem> const& memory)
        : memory(memory)
    {
    }
    Ref<PMem> memory;
    Ref<BlockDevRequestHandler> handler;
};

// Made on first use and kept for the life of the process.
struct Table {
    Ref<Mon> lock;
    Ref<TList<Ref<Entry>>> entries;
};

std::atomic<Table*> table { nullptr };

Table* theTable()
{
    Table* current = table.load(std::memory_order_acquire);
    if (current)
        return current;
    Table* made = new Table;
    if (!made)
        return nullptr;
    made->lock = Mon::create();
    made->entries = TList<Ref<Entry>>::create();
    if (!made->lock || !made->entries) {
        delete made;
        return nullptr;
    }
    // Threads may race to make the first table. The loser's exchange fails and loads the winner's
    // table into current, so it deletes its own and all threads share one lock and list.
    if (table.compare_exchange_strong(current, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return current;
}

uint32_t tokenOf(Entry* entry)
{
    return uint32_t(reinterpret_cast<uintptr_t>(entry));
}

// The index of the token's entry, or the entry count when it has none.
uint32_t indexOf(Table& t, uint32_t token)
{
    // The caller must hold the table's lock until it is done with the index, since a removal
    // shifts later entries.
    uint32_t const count = t.entries->count();
    for (uint32_t i = 0; i < count; ++i) {
        if (tokenOf(t.entries->get(i).get()) == token)
            return i;
    }
    return count;
}

// One field of the token's entry, read under the lock; empty for 0 and unknown
// tokens.
template <typename T> Ref<T> fieldOf(uint32_t token, Ref<T> Entry::*field)
{
    Table* t = theTable();
    if (!t || token == 0)
        return Ref<T>();
    // The reference is taken under the lock, so the object outlives a leave that follows at once.
    Ref<T> value;
    t->lock->lock();
    uint32_t const index = indexOf(*t, token);
    if (index < t->entries->count())
        value = (*t->entries->get(index)).*field;
    t->lock->unlock();
    return value;
}

}

namespace SharedMemoryTokens {

uint32_t enter(Ref<PMem> const& memory)
{
    Table* t = theTable();
    if (!t || !memory)
        return 0;
    Ref<Entry> entry(new Entry(memory));
    if (!entry)
        return 0;
    t->lock->lock();
    bool const added = t->entries->ins(t->entries->count(), entry);
    t->lock->unlock();
    return added ? tokenOf(entry.get()) : 0;
}

void leave(uint32_t token)
{
    Table* t = theTable();
    if (!t || token == 0)
        return;
    // Declared outside the locked part so that the entry, and perhaps the last reference to its
    // memory, is released only after the unlock.
    Ref<Entry> gone;
    t->lock->lock();
    uint32_t const index = indexOf(*t, token);
    if (index < t->entries->count()) {
        gone = t->entries->get(index);
        t->entries->del(index);
    }
    t->lock->unlock();
}

Ref<PMem> find(uint32_t token)
{
    return fieldOf(token, &Entry::memory);
}

void offerHandler(uint32_t token, Ref<BlockDevRequestHandler> const& handler)
{
    Table* t = theTable();
    if (!t || token == 0)
        return;
    t->lock->lock();
    uint32_t const index = indexOf(*t, token);
    if (index < t->entries->count())
        t->entries->get(index)->handler = handler;
    t->lock->unlock();
}

Ref<BlockDevRequestHandler> handlerOf(uint32_t token)
{
    return fieldOf(token, &Entry::handler);
}

}
