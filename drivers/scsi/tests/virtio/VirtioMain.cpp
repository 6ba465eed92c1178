// scsisrv.virtio.srv: the SCSI module with the virtio test chip layer, for the
// boot tests only; one process per controller, instance n is argument 1.
#include "drivers/scsi/osm/DriverStartup.h"
#include "drivers/scsi/tests/virtio/VirtioChip.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    static ScsiProgram const program = { "virtio", "scsisrv.virtio.srv", nullptr, &VirtioChip::programLayout,
                                         VirtioChip::fillEntryTable };
    return int(DriverStartup::run(program));
}
