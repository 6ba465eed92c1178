#include "runtime/imagestart/ImageEntry.h"

// Device services keep no per-process state that needs setting up at load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
