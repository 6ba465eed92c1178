// A program with the runtime built in, as the loader service and the start-up
// stub carry it: it starts the runtime itself and imports nothing.
#include "runtime/RuntimeStart.h"
#include "runtime/String.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {
int* volatile kept = nullptr;
}

extern "C" int imageMain(void*, unsigned, void* kernelTable)
{
    if (!runtimeStart(static_cast<KernelTable const*>(kernelTable)))
        return 0;
    kept = new int[4];
    kept[0] = int(String::create("built in")->length());
    int result = kept[0];
    delete[] kept;
    return result;
}
