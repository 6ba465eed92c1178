// atacopy.exe: the drive scan starts the ATA service as the application's does;
// the sector copy task then copies IDE000 onto IDE001 from the system's drive
// list, through transfer memory and with verification.
#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t copyLimitMs = 600000;
constexpr uint32_t pollMs = 100;

Ref<Disk> listed(char const* name)
{
    for (uint32_t i = 0; i < DriveList::count(); ++i) {
        Ref<Disk> disk = DriveList::disk(i);
        if (disk && disk->name() && disk->name()->equals(name))
            return disk;
    }
    return Ref<Disk>();
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("atacopy");
    checks.check(startHardwareThread(), "HW Thread started");
    DriveList::rescan();
    Ref<Disk> source = listed("IDE000");
    Ref<Disk> target = listed("IDE001");
    checks.check(source && target, "IDE000 and IDE001 are in the drive list");
    if (!source || !target)
        return checks.finish();
    Ref<SectorCopyJob> job = SectorCopyJob::create(source, target);
    checks.check(bool(job), "a sector copy task");
    if (!job)
        return checks.finish();
    job->configure(1, SectorCopyTask::noRetries, false, true, SectorCopyTask::defaultBufferBytes,
                   SectorCopyTask::defaultUnitBlocks, true, false);
    job->start();
    uint32_t const began = Sys::info(SysInfo::ticks);
    while (!job->isFinished() && Sys::info(SysInfo::ticks) - began < copyLimitMs)
        Thd::sleep(pollMs);
    checks.check(job->isFinished(), "the copy ends");
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << String::create("atacopy blocks=")
                       ->append(StrConv::str(job->getTotalBlocks()))
                       ->append(" read-errors=")
                       ->append(StrConv::str(job->getReadErrors()))
                       ->append(" write-errors=")
                       ->append(StrConv::str(job->getTotalWriteErrors()))
                       ->append(" verify-errors=")
                       ->append(StrConv::str(job->getTotalVerifyErrors()))
                       ->append("\r\n");
    checks.check(job->getReadErrors() == 0 && job->getTotalWriteErrors() == 0 && job->getTotalVerifyErrors() == 0,
                 "no block failed and the copy verifies");
    return checks.finish();
}
