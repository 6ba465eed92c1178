#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

template <class T> class Ref;
class Object;
struct WeakRefEntry;

// The counting interface of every object, reached as the one virtual base of
// Object. Other images call these by slot, so their order is fixed.
class OSCORE_API RefCount {
public:
    virtual void incRef() = 0;
    virtual void decRef() = 0;
    virtual void lockRef() = 0;
    virtual void unlockRef() = 0;
    virtual uint32_t counterRef() = 0;
    virtual Ref<Object> obj() = 0;
    virtual void insWeakRef(WeakRefEntry* entry) = 0;
    virtual void delWeakRef(WeakRefEntry* entry) = 0;

protected:
    RefCount() = default;
    RefCount(RefCount const&) = default;
    RefCount& operator=(RefCount const&) = default;
    ~RefCount() = default;
};
