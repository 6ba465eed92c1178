#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Maps small ids to objects. Id 0 is never handed out, so it always means "no
// object". A plain table marks ids in use; a counted table keeps a use count per
// id and frees the id when the count drops to 0. Free ids come off a stack: a
// fresh table hands out 15 down to 1, then grows to 32 and hands out 31 down to
// 16, and so on; a freed id is the next one handed out.
class IdTable final : public Object {
public:
    static Ref<IdTable> create(bool counted);

    ~IdTable() override;

    // The new id; 0 when memory runs out.
    uint32_t insert(Ref<Object> const& object);
    // Null when the id is out of range or not in use.
    Ref<Object> lookup(uint32_t id) const;
    // Plain tables.
    void remove(uint32_t id);
    // Counted tables.
    void addUse(uint32_t id);
    void release(uint32_t id);
    // The lowest id above `after` in use; 0 when there is none.
    uint32_t nextUsed(uint32_t after) const;
    uint32_t capacity() const { return m_capacity; }

private:
    explicit IdTable(bool counted);
    bool grow();
    void free(uint32_t id);

    bool m_counted;
    uint32_t m_capacity = 0;
    uint32_t m_freeCount = 0;
    uint32_t* m_freeStack = nullptr;
    uint32_t* m_uses = nullptr;
    Ref<Object>* m_objects = nullptr;
};
