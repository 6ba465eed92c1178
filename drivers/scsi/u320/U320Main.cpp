// scsisrv.u320.srv: one process per U320 adapter; instance n is argument 1.
#include "drivers/scsi/osm/DriverStartup.h"
#include "drivers/scsi/u320/U320Layer.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    static ScsiProgram const program = { "U320", "scsisrv.u320.srv", "scsisrv.u160.srv", &u320Layout,
                                         u320FillEntryTable };
    return int(DriverStartup::run(program));
}
