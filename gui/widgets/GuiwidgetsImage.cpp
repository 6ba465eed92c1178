#include "runtime/imagestart/ImageEntry.h"

// The widget library keeps its shared resources from its entry on.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
