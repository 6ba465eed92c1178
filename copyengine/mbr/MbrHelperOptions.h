#pragma once

#include <cstddef>
#include <cstdint>

// The adjustments MbrHelper::process makes to a target after a copy. Each request
// flag comes back as the success of its step (false when it was not requested);
// the other fields come back unchanged. Passed by value between images, so the
// field order is fixed.
struct MbrHelperOptions {
    static constexpr uint32_t chsLayoutCount = 4;

    bool adjustPartitionType; // write newType into the target partition's entry
    bool resizePartition; // shrink the target partition's entry to newSize blocks
    bool adjustMBRCHS; // rewrite the table's CHS fields for the chosen geometry
    bool resetMBRWinID; // set the target drive's disk signature to 0
    uint32_t newType; // partition type id, 0-255
    uint32_t newSize; // blocks
    uint32_t chsMode; // which geometry below, 0-3
    uint16_t cylinders[chsLayoutCount];
    uint8_t heads[chsLayoutCount];
    uint8_t sectors[chsLayoutCount];
    bool adjustBSOffset; // boot sector's hidden sectors := the partition's start
    bool adjustBSCHS; // boot sector's heads and sectors per track := the geometry
    bool patchLBA; // boot code: the jump on the LBA check becomes NOPs
    bool changeTargetVolumeID; // a fresh volume serial number
};

static_assert(sizeof(MbrHelperOptions) == 36, "MbrHelperOptions crosses images by value");
static_assert(offsetof(MbrHelperOptions, newType) == 4 && offsetof(MbrHelperOptions, cylinders) == 16
                  && offsetof(MbrHelperOptions, heads) == 24 && offsetof(MbrHelperOptions, sectors) == 28
                  && offsetof(MbrHelperOptions, adjustBSOffset) == 32,
              "MbrHelperOptions field layout");
