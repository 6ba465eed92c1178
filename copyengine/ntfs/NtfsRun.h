#pragma once

#include "runtime/TList.h"

#include <cstdint>

// One run of a non-resident attribute: length clusters from cluster lcn, or
// length clusters that have no place on the disk (sparse; lcn is then 0).
struct NtfsRun {
    uint64_t lcn;
    uint64_t length;
    bool sparse;
};

using NtfsRunList = TList<NtfsRun>;
