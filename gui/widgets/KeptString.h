#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// A string made on first use and kept for the life of the library (a plain
// pointer holding one count, so no destructor runs at exit); empty while memory
// is short.
inline Ref<String> keptString(String** slot, char const* text)
{
    if (!*slot) {
        Ref<String> made = String::create(text);
        if (made) {
            made->incRef();
            *slot = made.get();
        }
    }
    return Ref<String>(*slot);
}
