#include "disk/DriveList.h"

#include "disk/Disk.h"

namespace {
Ref<TList<Ref<Disk>>> g_drives;
}

void DriveList::replace(Ref<TList<Ref<Disk>>> drives)
{
    g_drives = drives;
}

Ref<Disk> DriveList::hostDiskByNumber(uint32_t n)
{
    Ref<TList<Ref<Disk>>> drives = g_drives;
    if (!drives)
        return Ref<Disk>();
    for (uint32_t i = 0; i < drives->count(); ++i) {
        Ref<Disk> disk = drives->get(i);
        if (disk && !disk->isHostVolume() && disk->hostDiskNumber() == n)
            return disk;
    }
    return Ref<Disk>();
}
