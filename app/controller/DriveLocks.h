#pragma once

#include "app/model/CopyRecord.h"
#include "disk/Disk.h"
#include "gui/base/Frame.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

// The host's locks on a copy's drives: the read lock on the source drive and the
// write locks on the target drives, taken before the copy and released after it
// (or when its set-up is cancelled).
class DriveLocks {
public:
    // Locks every volume of the source drive; false after the box that names the
    // volumes that refused (note: the box adds the Keenmove hint).
    bool lockSource(Ref<Frame> const& frame, Ref<Disk> const& drive, bool note);
    // The same for the target drives, for writing.
    bool lockTargets(Ref<Frame> const& frame, Ref<TList<Ref<Disk>>> const& drives);
    // Asks the host to update the copy's target disks and volumes and releases
    // the locks on its source and targets, the target drives' own among them.
    void release(Ref<CopyRecord> const& copy);
    // A new set-up starts with no lock taken.
    void forget();

    bool sourceLocked() const { return m_sourceLocked; }
    bool any() const { return m_sourceLocked || m_targetsLocked; }

    // The host volumes a drive stands for: itself when it is one, else every
    // volume with an extent on the disk.
    static Ref<TList<Ref<Disk>>> volumesOn(Ref<Disk> const& drive);

private:
    // Locks the drive (a volume) or every volume on it (a physical disk); the
    // letters of the volumes that stay unlocked are added to failed.
    static void lockDrive(Ref<Disk> const& drive, Ref<String>& failed);

    bool m_sourceLocked = false;
    bool m_targetsLocked = false;
};
