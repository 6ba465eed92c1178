#pragma once

#include "app/faces/FormatRequestControl.h"
#include "app/model/DriveInfoExec.h"
#include "app/wizard/SelectionListener.h"
#include "copyengine/image/ImageDescriptor.h"
#include "disk/Disk.h"
#include "gui/base/ContainerInt.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The wizard page for an image: on the source side the volume and the image on
// it, on the target side the volume that takes the new image and its name.
class ImageSelectPage : public Object, public virtual ContainerInt {
public:
    static Ref<ImageSelectPage> create(Ref<SelectionListener> owner, bool isTarget);
    // Who receives the media the format button offers (the controller); empty: nobody.
    static void setFormatControl(Ref<FormatRequestControl> control);
    ~ImageSelectPage() override = default;

    // The drive-information result gathered before the target step.
    virtual void setDriveInfo(Ref<DriveInfoExec> info) = 0;
    virtual void select(int32_t drive, int32_t partition) = 0;
    virtual int32_t selectedPartition() = 0;
    virtual int32_t* selectedPartitions(uint32_t* count) = 0;
    virtual int32_t selectedDrive() = 0;
    virtual int32_t* selectedDrives(uint32_t* count) = 0;
    virtual void setForbidden(int32_t drive, int32_t partition) = 0;
    virtual void refill() = 0;
    virtual bool isValid() = 0;
    virtual Ref<String> imageName() = 0;
    // Source page: the selected image; empty when none.
    virtual Ref<ImageDescriptor> selectedImage() = 0;
    // Target page: whether the chosen volumes can take an image of the source; on
    // false, code holds the imaging error code.
    virtual bool checkTarget(Ref<BlockDev> source, uint32_t* code) = 0;
    virtual bool plainImage() = 0;
    virtual bool usedAreasOnly() = 0;
    virtual void setEstimateSource(Ref<BlockDev> source) = 0;
    // Target page: the options, the chosen volumes and the name back to their
    // empty start, for a new pass through the wizard.
    virtual void resetTargetOptions() = 0;
};
