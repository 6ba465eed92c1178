#include "runtime/imagestart/ImageEntry.h"

// The host drives are offered on request (W32BlockDevAdmin::start); nothing is set
// up at load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
