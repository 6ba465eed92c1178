#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The key/value pairs of a start block, in the order they were set.
class StartEnvironment : public Object {
public:
    // Empty when memory is short.
    static Ref<StartEnvironment> create();

    virtual uint32_t count();
    virtual Ref<String> keyAt(uint32_t index);
    virtual Ref<String> valueAt(uint32_t index);
    // The value of the first key equal to key, or an empty Ref.
    virtual Ref<String> get(Ref<String> key);
    // Replaces the value of an existing key, else appends the pair. False when
    // memory is short.
    virtual bool set(Ref<String> key, Ref<String> value);

private:
    StartEnvironment() = default;

    Ref<TList<Ref<String>>> m_keys;
    Ref<TList<Ref<String>>> m_values;
};
