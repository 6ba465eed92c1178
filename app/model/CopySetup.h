#pragma once

#include "app/model/CopyKinds.h"
#include "copyengine/image/ImageDescriptor.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The copy the user set up, as the copy summary shows it before the copy starts.
// Kinds: 1 drive, 2 partition, 3 image; a partition index of -1 is the whole drive
// (on the Windows host a volume). The target arrays are the controller's, not copies.
class CopySetup : public Object {
public:
    static constexpr uint32_t wholeDrive = noIndex;

    uint32_t sourceKind = SideKind::drive;
    uint32_t sourceDrive = 0;
    uint32_t sourcePartition = wholeDrive;
    bool sourceRange = false;
    uint32_t sourceFirst = 0;
    uint32_t sourceLast = 0;

    uint32_t targetKind = SideKind::drive;
    uint32_t targetDrive = 0;
    uint32_t targetPartition = wholeDrive;
    bool targetRange = false;
    uint32_t targetFirst = 0;
    uint32_t targetLast = 0;

    uint32_t targetCount = 1;
    uint32_t const* targetDrives = nullptr;
    uint32_t const* targetPartitions = nullptr;

    Ref<String> sourceImageName;
    Ref<String> targetImageName;
    // The chosen image of an image source.
    Ref<ImageDescriptor> sourceImage;
    // The copy writes no file system into less room than it takes (a used-area
    // copy or a restore): it refuses a target too small for one before any write.
    bool fileSystemsChecked = false;
};
