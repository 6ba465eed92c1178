#pragma once

#include "runtime/String.h"

// A component name shared by every widget of a class: made on first use and kept
// for the life of the process (a plain pointer holding one count, since a global
// Ref would need a destructor at exit).
Ref<String> keptName(String** slot, char const* text);
