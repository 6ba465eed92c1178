#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class BinaryClient;

// Small u32 ids for client records. Free ids sit on a stack (initially 0 to 15,
// 15 on top); taking one pops it, releasing one pushes it. When only id 0 is
// left the table doubles: the new ids n to 2n - 1 go on the stack above 0,
// lowest first. Id 0 is therefore never handed out: the first ids are 15, 14,
// ..., 1, then 31, 30, ...
class ClientTable : public Object {
public:
    static constexpr uint32_t initialCapacity = 16;

    // Empty when memory is short.
    static Ref<ClientTable> create();
    ~ClientTable() override;

    // Stores the record under a free id; 0 when the table cannot grow.
    virtual uint32_t take(Ref<BinaryClient> client);
    // Frees an id below the capacity that is in use; others are ignored.
    virtual void release(uint32_t id);
    // The record under an id in use, else empty.
    virtual Ref<BinaryClient> lookup(uint32_t id);
    virtual uint32_t capacity();

private:
    ClientTable() = default;
    bool allocate(uint32_t capacity);
    bool grow();

    uint32_t m_capacity = 0;
    Ref<BinaryClient>* m_entries = nullptr;
    uint8_t* m_used = nullptr;
    uint32_t* m_freeIds = nullptr;
    uint32_t m_top = 0; // index of the top element of the free-id stack
};
