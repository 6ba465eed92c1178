// scsisrv.78xx.srv: one process per 78xx adapter, last of the chain; instance
// n is argument 1.
#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "drivers/scsi/osm/DriverStartup.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    static ScsiProgram const program = { "78xx", "scsisrv.78xx.srv", nullptr, &chip78xxLayout, chip78xxFillEntryTable };
    return int(DriverStartup::run(program));
}
