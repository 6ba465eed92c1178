#include "runtime/imagestart/ImageEntry.h"

// osinifile.dll keeps no state of its own to set up when it is loaded.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
