#include "runtime/imagestart/ImageEntry.h"

// The library keeps no per-process state that needs setting up at load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
