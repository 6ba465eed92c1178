// scsisrv.u320wrong.srv: the boot tests' U320 service that starts the chip with
// the other mode's program.
#include "drivers/scsi/u320/tests/boot/U320TestService.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    U320Boot::wrongProgram = true;
    static ScsiProgram const program = { "U320wrong", "scsisrv.u320wrong.srv", nullptr, &u320Layout,
                                         U320Boot::fillEntryTable };
    return int(DriverStartup::run(program));
}
