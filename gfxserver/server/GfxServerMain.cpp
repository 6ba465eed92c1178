// gfxserver.exe: the graphics server. Started from "autostart.ini"; brings up the
// display driver and mode that "display.ini" and the boot flags choose, then
// serves its clients for the rest of its life.
#include "gfxserver/server/Desktop.h"
#include "gfxserver/server/DisplayService.h"
#include "gfxserver/server/DriverChoice.h"
#include "gfxserver/server/DriverStack.h"
#include "gfxserver/server/IdTable.h"
#include "platform/osexec/Binary.h"
#include "runtime/Debug.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t serverPriority = 16;

// The result of the load is not looked at; the lookup of the entry point decides, and null means
// there is no driver to use.
GraphicDriverBase* loadPlugin(Ref<String> const& name)
{
    Binary::load(name);
    auto const entry = reinterpret_cast<DisplayDriverEntry>(Binary::info(name, String::create(displayDriverEntryName)));
    return entry ? entry() : nullptr;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    // Both global tables are counted, as GfxClient gives its ids back with release, which asserts
    // a counted table.
    Ref<IdTable> const graphicIds = IdTable::create(true);
    Ref<IdTable> const bitmapIds = IdTable::create(true);
    StdIO::stdOut(Debug::out());
    Thd::priority(serverPriority);

    Ref<IniFile> const config = IniFile::create(String::create("display.ini"));
    DriverStack display(graphicIds, config);
    DriverChoice choice(display, config, loadPlugin);
    // A failed start is only reported; the desktop and the service are still brought up.
    if (!choice.start(Sys::info(SysInfo::bootFlags))) {
        if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
            *out << "gfxserver: no display driver could be started\n";
    }
    display.moveCursor(0, 0);
    Ref<Desktop> const desktop = Desktop::create(&display);
    // The desktop is created from the display, so the display can learn of it only now. It gets a
    // plain pointer, and the reference in this function keeps the desktop alive.
    display.setDesktop(desktop.get());

    DisplayService::Parts const parts { &display, &choice, desktop.get(), graphicIds, bitmapIds };
    Ref<DisplayService> const service = DisplayService::create(parts, config, true);
    if (service)
        service->serve();
    // Reached when serve returns or no service was made. Never leaving this function keeps the
    // display, the choice and the desktop alive for whatever still points to them.
    for (;;)
        Thd::sleep(0xFFFFFFFF);
}
