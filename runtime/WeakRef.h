#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/WeakRefEntry.h"

#include <cstddef>

// A weak reference: does not keep its object alive and reads empty once the
// object has died (the object clears the entry under the reference lock). The
// typed pointer follows the entry's three fields.
template <class T> class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* object) { set(object); }
    WeakRef(Ref<T> const& object) { set(object.get()); }
    WeakRef(WeakRef const& other) { set(other.lock().get()); }
    WeakRef(WeakRef&& other) { take(other); }
    ~WeakRef()
    {
        static_assert(offsetof(WeakRef, m_object) == sizeof(WeakRefEntry)
                          && sizeof(WeakRef) == sizeof(WeakRefEntry) + sizeof(T*),
                      "the typed pointer follows the entry");
        clear();
    }

    WeakRef& operator=(WeakRef const& other)
    {
        if (this != &other)
            set(other.lock().get());
        return *this;
    }
    WeakRef& operator=(WeakRef&& other)
    {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }
    WeakRef& operator=(Ref<T> const& object)
    {
        set(object.get());
        return *this;
    }
    WeakRef& operator=(T* object)
    {
        set(object);
        return *this;
    }

    // Links the entry to the object (unlinking it from the previous one first).
    void set(T* object)
    {
        clear();
        if (!object)
            return;
        m_object = object;
        object->insWeakRef(&m_entry);
    }

    // Unlinks the entry. The object is held for the moment it takes, so a death
    // on another thread cannot free it under the call.
    void clear()
    {
        if (Object::lockWeakRef(&m_entry)) {
            RefCount* target = m_entry.target;
            target->delWeakRef(&m_entry);
            target->decRef();
        }
        m_object = nullptr;
    }

    // A counted reference to the object, or an empty Ref when it has died.
    Ref<T> lock() const
    {
        if (!Object::lockWeakRef(&m_entry)) {
            m_object = nullptr;
            return Ref<T>();
        }
        Ref<T> strong(m_object);
        // Give back the count that lockWeakRef took.
        static_cast<RefCount*>(m_object)->decRef();
        return strong;
    }

    bool isAlive() const { return !lock().isEmpty(); }

private:
    // Relinks the source's object to this entry and leaves the source empty. An
    // entry lives at a fixed address in its object's list, so the object is held
    // for the relinking, as clear() does, lest it die on another thread under it.
    void take(WeakRef& source)
    {
        if (Object::lockWeakRef(&source.m_entry)) {
            RefCount* target = source.m_entry.target;
            m_object = source.m_object;
            target->insWeakRef(&m_entry);
            target->delWeakRef(&source.m_entry);
            target->decRef();
        }
        source.m_object = nullptr;
    }

    mutable WeakRefEntry m_entry;
    mutable T* m_object = nullptr;
};
