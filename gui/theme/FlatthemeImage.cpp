#include "runtime/imagestart/ImageEntry.h"

// The theme keeps nothing until the widget library calls its create.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
