#pragma once

// A handle table: 32-bit handles made of a generation count (high half) and a slot
// number (low half). Slot 0 is never handed out, so no handle is 0.

#include "hostkernel/base/KernelObject.h"

#include <cstdint>

namespace HostKernel {

class _ObjDb : public _Obj {
public:
    static constexpr uint32_t initialCapacity = 16;
    static constexpr uint32_t maximumCapacity = 32768;

    _ObjDb();
    ~_ObjDb() override;
    _ObjDb(_ObjDb const&) = delete;
    _ObjDb& operator=(_ObjDb const&) = delete;

    // Stores the object with a counted reference; 0 when the table is full or
    // cannot grow.
    uint32_t add(_RefObj* object);
    // Drops the entry when the handle still names it; otherwise nothing.
    void remove(uint32_t handle);
    // The object with one more reference, or null.
    _RefObj* get(uint32_t handle) const;
    // The object without a reference, or null.
    _RefObj* peek(uint32_t handle) const;
    uint32_t liveCount() const { return capacity - top - 1u; }
    // The handle of the first used slot after handle's slot (0 gives the first).
    uint32_t next(uint32_t handle) const;
    uint32_t currentCapacity() const { return capacity; }

private:
    bool grow();
    bool names(uint32_t handle) const;

    uint16_t capacity;
    uint16_t top;
    uint16_t* freeSlots;
    uint16_t* generation;
    _RefObj** objects;
    uint8_t* used;
};

}
