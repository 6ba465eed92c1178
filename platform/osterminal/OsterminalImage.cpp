#include "runtime/imagestart/ImageEntry.h"

// The terminal finds its host functions when it is made; nothing is set up at
// load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
