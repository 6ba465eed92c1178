#pragma once

// For the boot tests' copy programs: the sector copy task from one drive of the
// system's drive list onto another, configured as the application does (with
// verification, through transfer memory), and its closing figures as a line
// "LEADblocks=N read-errors=N write-errors=N verify-errors=N not-copied=N". A copy
// passes only when no block failed and none of the source was left out.

#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace ListedDriveCopy {

constexpr uint32_t copyLimitMs = 600000;
constexpr uint32_t pollMs = 100;

inline Ref<Disk> listed(Ref<String> const& name)
{
    for (uint32_t i = 0; i < DriveList::count(); ++i) {
        Ref<Disk> disk = DriveList::disk(i);
        if (disk && disk->name() && disk->name()->equals(name))
            return disk;
    }
    return Ref<Disk>();
}

// Copies the drive named source onto the one named target; the checks count
// each step.
inline void run(IntegrationCheck& checks, char const* lead, Ref<String> const& source, Ref<String> const& target)
{
    Ref<Disk> from = listed(source);
    Ref<Disk> to = listed(target);
    checks.check(from && to, "both drives are in the drive list");
    if (!from || !to)
        return;
    Ref<SectorCopyJob> job = SectorCopyJob::create(from, to);
    checks.check(bool(job), "a sector copy task");
    if (!job)
        return;
    job->configure(SectorCopyMode::overlapped, SectorCopyTask::noRetries, false, true,
                   SectorCopyTask::defaultBufferBytes, SectorCopyTask::defaultUnitBlocks, true, false);
    job->start();
    uint32_t const began = Sys::info(SysInfo::ticks);
    while (!job->isFinished() && Sys::info(SysInfo::ticks) - began < copyLimitMs)
        Thd::sleep(pollMs);
    checks.check(job->isFinished(), "the copy ends");
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << String::create(lead)
                       ->append("blocks=")
                       ->append(StrConv::str(job->getTotalBlocks()))
                       ->append(" read-errors=")
                       ->append(StrConv::str(job->getReadErrors()))
                       ->append(" write-errors=")
                       ->append(StrConv::str(job->getTotalWriteErrors()))
                       ->append(" verify-errors=")
                       ->append(StrConv::str(job->getTotalVerifyErrors()))
                       ->append(" not-copied=")
                       ->append(StrConv::str(job->getBlocksNotCopied()))
                       ->append("\r\n");
    checks.check(job->getReadErrors() == 0 && job->getTotalWriteErrors() == 0 && job->getTotalVerifyErrors() == 0,
                 "no block failed and the copy verifies");
    checks.check(job->getErrorCode() == 0 && job->getBlocksNotCopied() == 0,
                 "the target took every block of the source");
}

}
