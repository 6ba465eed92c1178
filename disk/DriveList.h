#pragma once

#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

class Disk;

// The registry of the drives found by the last scan.
class DriveList {
public:
    // Puts the list of a finished scan in place of the previous one.
    static void replace(Ref<TList<Ref<Disk>>> drives);

    // The first drive that is not a host volume and whose host disk number is n;
    // empty when there is none.
    static Ref<Disk> hostDiskByNumber(uint32_t n);
};
