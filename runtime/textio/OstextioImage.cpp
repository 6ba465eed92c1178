#include "runtime/ImageMain.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

// The loader enters ostextio.dll after oscore.dll, so the runtime is up by then.
extern "C" int imageMain(void*, unsigned reason, void*)
{
    if (reason == ImageReason::processAttach)
        stdIoStart();
    return 1;
}
