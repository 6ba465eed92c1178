// The library both test programs load at run time: a counter in its data.
#include "runtime/imagestart/ImageEntry.h"

#include <cstdint>

namespace {
uint32_t counter = 0;
}

extern "C" __declspec(dllexport) uint32_t ldrtestBump()
{
    return ++counter;
}

extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
