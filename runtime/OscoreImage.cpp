#include "runtime/ImageMain.h"
#include "runtime/RuntimeStart.h"

// The kernel enters oscore.dll as entry(0, 1, table) when the process starts.
extern "C" int imageMain(void*, unsigned reason, void* kernelTable)
{
    if (reason == ImageReason::processAttach && kernelTable)
        return runtimeStart(static_cast<KernelTable const*>(kernelTable)) ? 1 : 0;
    return 1;
}
