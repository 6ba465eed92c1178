#pragma once

#include "runtime/OscoreApi.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

// The kernel's debug text output.
class OSCORE_API Debug {
public:
    // One stream for the process, made on first use; it has no state, so the
    // writes of several threads may interleave.
    static Ref<OutStrm> out();
};
