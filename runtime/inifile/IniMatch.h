#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// How INI lookups compare names, keys and values: exactly, byte for byte. An
// absent text matches nothing. Internal to osinifile.
namespace IniMatch {

inline bool equal(Ref<String> const& stored, Ref<String> const& wanted)
{
    return stored && wanted && stored->equals(wanted);
}

}
