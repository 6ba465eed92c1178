/*
 * Gives a class with two Object bases a single set of counts. Object is not a virtual base, so
 * each face brings its own counts and weak list, while the RefCount base beneath them is shared.
 * The first macro declares the eight overrides in the class and the second defines them by calling
 * one chosen face. With Both and A as below, a Ref to the B face calls incRef, which lands in
 * Both::incRef and raises the count in A's Object; dropping a Ref to the A face lowers that same
 * count. The counts in B's Object are not touched by these calls.
 */
#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/WeakRefEntry.h"

#include <cstdint>
#include <type_traits>

// A class that reaches Object through two faces inherits two final overriders of
// each counting operation. It overrides all of them and forwards them to the face
// whose Object holds the counts and the weak list, so every face counts alike:
//     class Both : public A, public B { ... KORVANE_REFCOUNT_OVERRIDES(); ... };
//     KORVANE_REFCOUNT_FORWARD(Both, A);   (in the source file)
// The declarations follow RefCount's order, as the hand-written ones did, so the
// class's tables keep their slots; the definitions stay out of line, as an
// exported class needs.
#define KORVANE_REFCOUNT_OVERRIDES()                                                                                   \
    void incRef() override;                                                                                            \
    void decRef() override;                                                                                            \
    void lockRef() override;                                                                                           \
    void unlockRef() override;                                                                                         \
    uint32_t counterRef() override;                                                                                    \
    Ref<Object> obj() override;                                                                                        \
    void insWeakRef(WeakRefEntry* entry) override;                                                                     \
    void delWeakRef(WeakRefEntry* entry) override

// Use it once per class, in one source file, since the definitions are not inline and a second
// copy would clash at link time. The Face:: qualifier turns off virtual dispatch; a plain incRef()
// would call the override itself and recurse without end. obj() answers the Object of the same
// face, so a Ref<Object> counts there too. An operation added to RefCount has to be added to both
// macros. The closing static_assert rejects a face that is not a base of the class or has no
// Object, and has no semicolon because the user of the macro writes it.
#define KORVANE_REFCOUNT_FORWARD(Class, Face)                                                                          \
    void Class::incRef()                                                                                               \
    {                                                                                                                  \
        Face::incRef();                                                                                                \
    }                                                                                                                  \
    void Class::decRef()                                                                                               \
    {                                                                                                                  \
        Face::decRef();                                                                                                \
    }                                                                                                                  \
    void Class::lockRef()                                                                                              \
    {                                                                                                                  \
        Face::lockRef();                                                                                               \
    }                                                                                                                  \
    void Class::unlockRef()                                                                                            \
    {                                                                                                                  \
        Face::unlockRef();                                                                                             \
    }                                                                                                                  \
    uint32_t Class::counterRef()                                                                                       \
    {                                                                                                                  \
        return Face::counterRef();                                                                                     \
    }                                                                                                                  \
    Ref<Object> Class::obj()                                                                                           \
    {                                                                                                                  \
        return Face::obj();                                                                                            \
    }                                                                                                                  \
    void Class::insWeakRef(WeakRefEntry* entry)                                                                        \
    {                                                                                                                  \
        Face::insWeakRef(entry);                                                                                       \
    }                                                                                                                  \
    void Class::delWeakRef(WeakRefEntry* entry)                                                                        \
    {                                                                                                                  \
        Face::delWeakRef(entry);                                                                                       \
    }                                                                                                                  \
    static_assert(std::is_base_of<Object, Face>::value && std::is_base_of<Face, Class>::value,                         \
                  "the counting face is an Object base of the class")
