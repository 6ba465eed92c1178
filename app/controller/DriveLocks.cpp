#include "app/controller/DriveLocks.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/MessageBoxes.h"
#include "disk/DriveList.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

bool DriveLocks::lockSource(Ref<Frame> const& frame, Ref<Disk> const& drive, bool note)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << "make read lock for source drives")->endl();
    Ref<String> failed = String::create();
    lockDrive(drive, failed);
    if (failed && failed->length() > 0) {
        MessageBoxes::sourceLockFailed(frame, failed, note);
        return false;
    }
    m_sourceLocked = true;
    return true;
}

bool DriveLocks::lockTargets(Ref<Frame> const& frame, Ref<TList<Ref<Disk>>> const& drives)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << "make write lock for destination drives")->endl();
    Ref<String> failed = String::create();
    for (uint32_t i = 0; drives && i < drives->count(); ++i)
        lockDrive(drives->get(i), failed);
    if (failed && failed->length() > 0) {
        MessageBoxes::targetLockFailed(frame, failed);
        return false;
    }
    m_targetsLocked = true;
    return true;
}

void DriveLocks::forget()
{
    m_sourceLocked = false;
    m_targetsLocked = false;
}

void DriveLocks::lockDrive(Ref<Disk> const& drive, Ref<String>& failed)
{
    Ref<TList<Ref<Disk>>> volumes = volumesOn(drive);
    for (uint32_t i = 0; volumes && i < volumes->count(); ++i) {
        Ref<Disk> volume = volumes->get(i);
        volume->lock();
        if (!volume->isLocked() && failed)
            failed = failed->append(char('A' + volume->hostDiskNumber()));
    }
}

Ref<TList<Ref<Disk>>> DriveLocks::volumesOn(Ref<Disk> const& drive)
{
    Ref<TList<Ref<Disk>>> volumes = TList<Ref<Disk>>::create();
    if (!drive || !volumes)
        return volumes;
    if (drive->isHostVolume()) {
        volumes->ins(0, drive);
        return volumes;
    }
    for (uint32_t i = 0; i < DriveList::hostVolumeCount(); ++i) {
        Ref<Disk> volume = DriveList::hostVolume(i);
        if (!volume)
            continue;
        for (uint32_t e = 0; e < volume->hostExtentCount(); ++e) {
            if (volume->hostExtentDisk(e) == drive->hostDiskNumber()) {
                volumes->ins(volumes->count(), volume);
                break;
            }
        }
    }
    return volumes;
}

void DriveLocks::release(Ref<CopyRecord> const& copy)
{
    uint32_t const targets = !copy || copy->targetKind == SideKind::image ? 0 : copy->targetCount();
    auto targetDisk = [&copy](uint32_t i) { return copy->target(i).disk; };
    auto onVolumes = [](Ref<Disk> const& drive, void (Disk::*action)()) {
        Ref<TList<Ref<Disk>>> volumes = volumesOn(drive);
        for (uint32_t v = 0; volumes && v < volumes->count(); ++v)
            (volumes->get(v).get()->*action)();
    };
    for (uint32_t i = 0; i < targets; ++i)
        onVolumes(targetDisk(i), &Disk::requestVolumeUpdate);
    if (copy && copy->sourceKind != SideKind::image)
        onVolumes(copy->sourceDrive, &Disk::unlock);
    for (uint32_t i = 0; i < targets; ++i)
        onVolumes(targetDisk(i), &Disk::unlock);
    // A target drive is let go after its update (which needs the lock): the host
    // locked it at its first write, whoever wrote it.
    for (uint32_t i = 0; i < targets; ++i) {
        Ref<Disk> disk = targetDisk(i);
        if (disk && !disk->isHostVolume()) {
            disk->requestDiskUpdate();
            disk->unlock();
        }
    }
    forget();
}
