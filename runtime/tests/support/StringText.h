#pragma once

// The bytes of a String as a std::string for test expectations; "<none>" stands
// for an empty Ref.

#include "runtime/String.h"

#include <string>

inline std::string textOf(Ref<String> const& text)
{
    if (!text)
        return "<none>";
    std::string bytes;
    for (uint32_t i = 0; i < text->length(); ++i)
        bytes += text->at(i);
    return bytes;
}
