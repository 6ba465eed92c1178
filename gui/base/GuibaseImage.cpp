#include "gui/base/AppImpl.h"
#include "runtime/Debug.h"
#include "runtime/Proc.h"
#include "runtime/imagestart/ImageEntry.h"

// Makes and starts the application, so a program finds a running main loop. A
// process without its window group cannot show anything: it stops with a clear
// line instead of failing later on an empty group.
extern "C" int imageMain(void*, unsigned reason, void*)
{
    if (reason == 0)
        return 1;
    Ref<AppImpl> app = AppImpl::create();
    if (!app) {
        Debug::line("guibase: out of memory while making the application; stopping");
        Proc::exit(1);
    }
    if (!app->start()) {
        Debug::line("guibase: the window group cannot be opened; stopping");
        Proc::exit(1);
    }
    return 1;
}
