// A drive copied from a disk on the U320 model onto an IDE disk through the
// system's own drivers, as the application runs the copy: on a pc machine a
// read-only scsi-hd disk at target 0 of the chip holds a partition table and a
// FAT16 volume with files, and a larger IDE disk is empty. copybench.exe starts
// the disk services with the application's drive scan (the boot tests' U320
// service, with the supported ids live, stands in for scsisrv.u320.srv) and
// runs the sector copy from SCSI000 onto IDE000. The target then holds the
// source's bytes (cmp) and table (sfdisk); the source image never changes.
#include "app/tests/integration/BootCopyFixture.h"

#include <gtest/gtest.h>
#include <string>

using namespace BootCopyFixture;

namespace {

class U320CopyBoot : public BootCopy {
protected:
    U320CopyBoot()
        : BootCopy("u320-copy")
    {
    }
};

}

TEST_F(U320CopyBoot, SectorCopyGivesTheIdeTargetTheSourcesBytes)
{
    CopyExtras extras;
    extras.serviceLog = "scsisrv.u320test.0.log";
    extras.standIn = "scsisrv.u320test.srv";
    extras.standInFor = "scsisrv.u320.srv";
    expectSectorCopy(copy({ "sectorcopy", "SCSI000", "IDE000",
                            "[ide]\nprimary.master = " + target() + "\n\n[scsi-u320 5]\ntarget0 = " + source()
                                + "\ntarget0.readonly = yes\n" },
                          extras));
}
