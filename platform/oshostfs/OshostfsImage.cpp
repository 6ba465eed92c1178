#include "runtime/imagestart/ImageEntry.h"

// The host's file functions are looked up by each W32FileSys; nothing is set up at
// load time.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
