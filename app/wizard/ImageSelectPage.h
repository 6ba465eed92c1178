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
#include "runtime/TList.h"

#include <cstdint>

// A wizard page for an image: a list of volumes beside what the side needs of
// the chosen one. The source page shows the images on it, the target page takes
// the new image's name and options.
class ImageSelectPage : public Object, public virtual ContainerInt {
public:
    ~ImageSelectPage() override = default;

    virtual void select(int32_t drive, int32_t partition) = 0;
    virtual int32_t selectedPartition() = 0;
    // The partitions and the drives of the selected rows in row order (empty
    // when memory is short).
    virtual Ref<TList<int32_t>> selectedPartitions() = 0;
    virtual int32_t selectedDrive() = 0;
    virtual Ref<TList<int32_t>> selectedDrives() = 0;
    virtual void setForbidden(int32_t drive, int32_t partition) = 0;
    virtual void refill() = 0;
    virtual bool isValid() = 0;
    virtual Ref<String> imageName() = 0;
};

// The source side: the volume and the image on it.
class ImageSourcePage : public virtual ImageSelectPage {
public:
    static Ref<ImageSourcePage> create(Ref<SelectionListener> owner);
    // The selected image; empty when none.
    virtual Ref<ImageDescriptor> selectedImage() = 0;
};

// The target side: the volumes that take the new image and its name.
class ImageTargetPage : public virtual ImageSelectPage {
public:
    static Ref<ImageTargetPage> create(Ref<SelectionListener> owner);
    // Who receives the media the format button offers (the controller); empty: nobody.
    virtual void setFormatControl(Ref<FormatRequestControl> control) = 0;
    // The drive-information result gathered before the target step.
    virtual void setDriveInfo(Ref<DriveInfoExec> info) = 0;
    // Whether the chosen volumes can take an image of the source; on false, code
    // holds the imaging error code.
    virtual bool checkTarget(Ref<BlockDev> source, uint32_t* code) = 0;
    virtual bool plainImage() = 0;
    virtual bool usedAreasOnly() = 0;
    virtual void setEstimateSource(Ref<BlockDev> source) = 0;
    // The options, the chosen volumes and the name back to their empty start, for
    // a new pass through the wizard.
    virtual void resetTargetOptions() = 0;
};
