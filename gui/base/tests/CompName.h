#pragma once

#include "gui/base/Comp.h"

#include <string>

// The name of a component or widget as text; "-" for none.
inline std::string nameOf(Ref<ContainerInt> const& item)
{
    if (!item)
        return "-";
    Ref<String> name = item->comp()->name();
    std::string text;
    for (uint32_t i = 0; i < name->length(); ++i)
        text += name->at(i);
    return text;
}
