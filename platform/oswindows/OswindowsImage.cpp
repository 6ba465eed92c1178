#include "runtime/imagestart/ImageEntry.h"

// The window manager makes its state with the first window.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
