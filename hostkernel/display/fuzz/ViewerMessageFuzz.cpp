// Feeds outside bytes to the host's reader of viewer messages, as one message and
// as a run of 20-byte messages; the rings it fills are drained each time.
#include "hostkernel/display/HostDisplay.h"
#include "hostkernel/display/ViewerLink.h"

using namespace HostKernel;

namespace {

HostDisplay* display()
{
    static HostDisplay* made = [] {
        HostDisplay* created = HostDisplay::create("fuzz");
        created->requestMode(0);
        created->install();
        created->setHandlers([](HostCall::KeyEvent const& e) { HostDisplay::installed()->keyRing().put(&e); },
                             [](HostCall::MouseEvent const& e) { HostDisplay::installed()->mouseRing().put(&e); },
                             [] { return false; });
        return created;
    }();
    return made;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    HostDisplay* screen = display();
    if (size > 4096)
        return 0;
    ViewerLink::dispatch(*screen, data, uint32_t(size));
    for (size_t at = 0; at + 20 <= size; at += 20)
        ViewerLink::dispatch(*screen, data + at, 20);
    HostCall::KeyEvent key;
    while (screen->keyRing().tryTake(&key)) {}
    HostCall::MouseEvent mouse;
    while (screen->mouseRing().tryTake(&mouse)) {}
    return 0;
}
