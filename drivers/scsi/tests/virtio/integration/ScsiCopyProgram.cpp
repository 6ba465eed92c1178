// scsicopy.exe: starts the SCSI module's test service, lets the drive scan list
// its disks as the application's does, and copies SCSI030 onto SCSI050 with the
// sector copy task, through transfer memory and with verification.
#include "copyengine/sectorcopy/tests/support/ListedDriveCopy.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "drivers/scsi/tests/virtio/integration/ScsiCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {

constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("scsicopy");
    checks.check(Binary::create(String::create("scsisrv.virtio.srv")) != 0, "the SCSI test service starts");
    Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(DriveNames::scsiBus, 0), nodeLookMs);
    checks.check(node && node->wait(nodeWaitMs), "its device node SCSI0 is engaged");
    checks.check(startHardwareThread(), "HW Thread started");
    DriveList::rescan();
    ListedDriveCopy::run(checks, ScsiCheck::copyLead, DriveNames::scsiDisk(0, 3, 0), DriveNames::scsiDisk(0, 5, 0));
    return checks.finish();
}
