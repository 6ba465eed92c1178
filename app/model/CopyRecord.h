#pragma once

#include "app/model/CopyKinds.h"
#include "disk/Disk.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// What one copy works on, taken when its task starts. The steps after the copy
// (wipe, media marker, adjustment, report, drive release) act on this record,
// never on what the wizard shows by the time they run.
class CopyRecord : public Object {
public:
    static constexpr uint32_t noIndex = ::noIndex;

    // One target as the user chose it: the drive's index and the drive, and the
    // partition's index (noIndex for a whole drive or a host volume).
    struct Target {
        uint32_t drive = noIndex;
        uint32_t partition = noIndex;
        Ref<Disk> disk;
    };

    uint32_t sourceKind = SideKind::drive;
    uint32_t targetKind = SideKind::drive;
    uint32_t sourceIndex = noIndex;
    uint32_t sourcePartition = noIndex;
    Ref<Disk> sourceDrive;
    bool multiTarget = false;
    // The copy grew the last file system to fill a larger target.
    bool grown = false;
    // Block 3 of the target drives is to be cleared after the copy.
    bool clearBlock3 = false;
    Ref<TList<Target>> targets = TList<Target>::create();

    uint32_t targetCount() const { return targets ? targets->count() : 0; }
    Target target(uint32_t i) const { return targets ? targets->get(i) : Target(); }
};
