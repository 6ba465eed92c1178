#include "runtime/services/Hosting.h"

#include "runtime/Sys.h"

namespace {
constexpr uint32_t hostedInfoNumber = 40;
}

bool isHostedOnWindows()
{
    return Sys::info(hostedInfoNumber) != 0;
}
