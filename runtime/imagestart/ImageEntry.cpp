/*
 * A flag set before the constructors run keeps later or nested calls of entry from running them
 * again.
 */
#include "runtime/imagestart/ImageEntry.h"

extern "C" void (*__CTOR_LIST__[])();

namespace {
bool constructorsRan = false;
}

extern "C" __attribute__((stdcall)) int entry(void* module, unsigned reason, void* kernelTable)
{
    if (!constructorsRan) {
        constructorsRan = true;
        ImageStart::runConstructorList(__CTOR_LIST__);
    }
    return imageMain(module, reason, kernelTable);
}
