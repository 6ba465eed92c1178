#include "runtime/imagestart/ImageEntry.h"

// The start-up stub enters osexec.dll before the runtime may be running; the
// client state is made later, by binaryTransfer or on first use.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
