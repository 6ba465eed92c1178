#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

namespace {
constexpr unsigned processAttach = 1;
}

// The loader enters ostextio.dll after oscore.dll, so the runtime is up by then.
extern "C" int imageMain(void*, unsigned reason, void*)
{
    if (reason == processAttach)
        stdIoStart();
    return 1;
}
