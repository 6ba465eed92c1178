#pragma once

#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// A stretch of consecutive clusters of a chain: its first cluster, the number of
// clusters of the chain before it, and its length. A chain is a list of runs in
// chain order; the offsets make finding the run of the i-th cluster a binary search.
struct ClusterRun {
    uint32_t first;
    uint32_t offset;
    uint32_t count;
};

using ClusterRunList = TList<ClusterRun>;
