#include "runtime/imagestart/ImageEntry.h"

// The host's log functions are looked up at each open; nothing is set up at
// load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
