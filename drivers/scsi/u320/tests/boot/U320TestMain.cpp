// scsisrv.u320test.srv: the U320 service for the boot tests only.
#include "drivers/scsi/u320/tests/boot/U320TestService.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    static ScsiProgram const program = { "U320test", "scsisrv.u320test.srv", nullptr, &u320Layout,
                                         U320Boot::fillEntryTable };
    return int(DriverStartup::run(program));
}
