// scsisrv.u160.srv: one process per U160 adapter; instance n is argument 1.
#include "drivers/scsi/osm/DriverStartup.h"
#include "drivers/scsi/u160/U160Layer.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    static ScsiProgram const program = { "U160", "scsisrv.u160.srv", "scsisrv.78xx.srv", &u160Layout,
                                         u160FillEntryTable };
    return int(DriverStartup::run(program));
}
