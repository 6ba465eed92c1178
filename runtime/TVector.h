#pragma once

#include "runtime/TList.h"

// The vector of the platform's interfaces: the runtime's list already keeps its
// elements in one array by index, so the vector is that list.
template <class T> using TVector = TList<T>;
