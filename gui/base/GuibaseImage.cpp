#include "runtime/imagestart/ImageEntry.h"

// The toolkit makes its per-process objects on first use.
extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
