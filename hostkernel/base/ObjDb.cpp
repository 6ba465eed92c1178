#include "hostkernel/base/ObjDb.h"

#include <cstring>
#include <new>

namespace HostKernel {

_ObjDb::_ObjDb()
    : _Obj(kindObjDb)
    , capacity(initialCapacity)
    , top(initialCapacity - 1)
    , freeSlots(new (std::nothrow) uint16_t[initialCapacity])
    , generation(new (std::nothrow) uint16_t[initialCapacity]())
    , objects(new (std::nothrow) _RefObj*[initialCapacity]())
    , used(new (std::nothrow) uint8_t[initialCapacity]())
{
    if (!freeSlots || !generation || !objects || !used) {
        setFailed();
        return;
    }
    for (uint32_t i = 0; i < initialCapacity; ++i)
        freeSlots[i] = static_cast<uint16_t>(i);
}

_ObjDb::~_ObjDb()
{
    if (objects && used) {
        for (uint32_t i = 0; i < capacity; ++i)
            if (used[i] && objects[i])
                objects[i]->release();
    }
    delete[] freeSlots;
    delete[] generation;
    delete[] objects;
    delete[] used;
}

bool _ObjDb::grow()
{
    if (capacity >= maximumCapacity)
        return false;
    uint32_t newCapacity = capacity * 2;
    auto* newFree = new (std::nothrow) uint16_t[newCapacity];
    auto* newGeneration = new (std::nothrow) uint16_t[newCapacity]();
    auto* newObjects = new (std::nothrow) _RefObj*[newCapacity]();
    auto* newUsed = new (std::nothrow) uint8_t[newCapacity]();
    if (!newFree || !newGeneration || !newObjects || !newUsed) {
        delete[] newFree;
        delete[] newGeneration;
        delete[] newObjects;
        delete[] newUsed;
        return false;
    }
    std::memcpy(newFree, freeSlots, capacity * sizeof(uint16_t));
    std::memcpy(newGeneration, generation, capacity * sizeof(uint16_t));
    std::memcpy(newObjects, objects, capacity * sizeof(_RefObj*));
    std::memcpy(newUsed, used, capacity);
    // Keep the free stack up to top, then push the new slots in ascending order so
    // that the next add takes the highest new slot.
    uint32_t position = top;
    for (uint32_t slot = capacity; slot < newCapacity; ++slot)
        newFree[++position] = static_cast<uint16_t>(slot);
    delete[] freeSlots;
    delete[] generation;
    delete[] objects;
    delete[] used;
    freeSlots = newFree;
    generation = newGeneration;
    objects = newObjects;
    used = newUsed;
    top = static_cast<uint16_t>(position);
    capacity = static_cast<uint16_t>(newCapacity);
    return true;
}

uint32_t _ObjDb::add(_RefObj* object)
{
    if (!object)
        return 0;
    if (top == 0 && !grow())
        return 0;
    uint16_t slot = freeSlots[top--];
    generation[slot] = static_cast<uint16_t>(generation[slot] + 1);
    object->addRef();
    objects[slot] = object;
    used[slot] = 1;
    return static_cast<uint32_t>(generation[slot]) << 16 | slot;
}

bool _ObjDb::names(uint32_t handle) const
{
    uint32_t slot = handle & 0xFFFFu;
    return slot != 0 && slot < capacity && used[slot] && generation[slot] == (handle >> 16);
}

void _ObjDb::remove(uint32_t handle)
{
    if (!names(handle))
        return;
    uint32_t slot = handle & 0xFFFFu;
    _RefObj* object = objects[slot];
    objects[slot] = nullptr;
    used[slot] = 0;
    freeSlots[++top] = static_cast<uint16_t>(slot);
    object->release();
}

_RefObj* _ObjDb::peek(uint32_t handle) const
{
    return names(handle) ? objects[handle & 0xFFFFu] : nullptr;
}

_RefObj* _ObjDb::get(uint32_t handle) const
{
    _RefObj* object = peek(handle);
    if (object)
        object->addRef();
    return object;
}

uint32_t _ObjDb::next(uint32_t handle) const
{
    for (uint32_t slot = (handle & 0xFFFFu) + 1; slot < capacity; ++slot)
        if (used[slot])
            return static_cast<uint32_t>(generation[slot]) << 16 | slot;
    return 0;
}

}
