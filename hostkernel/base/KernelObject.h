#pragma once

// The base classes of every kernel object, the numbered object kinds and their names.

#include <atomic>
#include <cstdint>

namespace HostKernel {

enum ObjKind : uint32_t {
    kindNone = 0,
    kindProcRef = 1,
    kindThdRef = 2,
    kindSem = 3,
    kindChn = 4,
    kindConRef = 5,
    kindMsgRef = 6,
    kindFile = 7,
    kindShMem = 8,
    kindProc = 9,
    kindThd = 10,
    kindCon = 11,
    kindMsg = 12,
    kindFileObject = 13,
    kindShMemRoot = 14,
    kindThdHelper = 15,
    kindProcHelper = 16,
    kindIOMgr = 17,
    kindResMgr = 18,
    kindObjDb = 19,
    kindPMem = 20,
    kindPMemRoot = 21,
    kindSecNode = 22,
    kindCount = 23,
};

// The kind's name text (several end in a blank); null above the last kind.
char const* kindName(uint32_t kind);

class _Proc;

class _Base {
public:
    virtual ~_Base() = default;
    bool isOk() const { return ok != 0; }
    void setFailed() { ok = 0; }

private:
    uint8_t ok = 1;
};

// Object locks are empty: every kernel object is reached under the kernel lock.
class _Lockable : public _Base {
public:
    void lock() {}
    void unlock() {}
};

class _Obj : public _Lockable {
public:
    explicit _Obj(uint32_t objectKind)
        : kind(objectKind)
    {
    }
    uint32_t const kind;
};

class _RefObj : public _Obj {
public:
    explicit _RefObj(uint32_t objectKind)
        : _Obj(objectKind)
    {
    }
    void addRef();
    // Deletes the object when the last reference goes.
    void release();
    uint32_t referenceCount() const { return refs.load(); }

protected:
    ~_RefObj() override;

private:
    std::atomic<uint32_t> refs { 1 };
};

// A handle-visible object, entered in its owner process's table and in the global
// table of its kind.
class _Ref : public _RefObj {
public:
    _Ref(uint32_t objectKind, _Proc* ownerProcess)
        : _RefObj(objectKind)
        , owner(ownerProcess)
    {
    }

    virtual bool isValid() { return valid != 0; }
    virtual void invalidate() { valid = 0; }
    // The kind's close operation, called when a handle to it is closed.
    virtual void close() { invalidate(); }

    // Enters the object in the owner's table and in the global table; both handles
    // must come out nonzero, else both entries are removed again.
    bool registerHandles();
    // Removes whichever entries exist and zeroes the handles.
    void unregisterHandles();

    uint32_t localHandle = 0;
    uint32_t globalHandle = 0;
    uint8_t valid = 1;
    _Proc* const owner;
};

// A new object with its handles registered; null, its creation reference
// dropped, when it has none (a null object passes through).
template <typename T> T* withHandles(T* object)
{
    if (!object)
        return nullptr;
    if (!object->registerHandles()) {
        object->release();
        return nullptr;
    }
    return object;
}

// Holds one counted reference and drops it at the end of its scope.
template <typename T> class Held {
public:
    Held() = default;
    explicit Held(T* object)
        : held(object)
    {
    }
    Held(Held const&) = delete;
    Held& operator=(Held const&) = delete;
    Held(Held&& other) noexcept
        : held(other.held)
    {
        other.held = nullptr;
    }
    ~Held()
    {
        if (held)
            held->release();
    }
    T* get() const { return held; }
    T* operator->() const { return held; }
    explicit operator bool() const { return held != nullptr; }
    T* take()
    {
        T* object = held;
        held = nullptr;
        return object;
    }

private:
    T* held = nullptr;
};

}
