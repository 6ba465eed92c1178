#include "gui/base/AppImpl.h"
#include "runtime/Proc.h"
#include "runtime/imagestart/ImageEntry.h"

// Makes and starts the application, so a program finds a running main loop; a
// process that cannot have one stops here rather than fail later on an empty group.
extern "C" int imageMain(void*, unsigned reason, void*)
{
    if (reason != 0 && !AppImpl::launch())
        Proc::exit(1);
    return 1;
}
