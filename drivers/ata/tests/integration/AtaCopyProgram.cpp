// atacopy.exe: the drive scan starts the ATA service as the application's does;
// the sector copy task then copies IDE000 onto IDE001 from the system's drive
// list, through transfer memory and with verification.
#include "copyengine/sectorcopy/tests/support/ListedDriveCopy.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("atacopy");
    checks.check(startHardwareThread(), "HW Thread started");
    DriveList::rescan();
    ListedDriveCopy::run(checks, "atacopy ", String::create("IDE000"), String::create("IDE001"));
    return checks.finish();
}
