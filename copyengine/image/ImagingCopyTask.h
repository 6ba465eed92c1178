#pragma once

#include "copyengine/CopyTask.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImageDescriptor.h"
#include "copyengine/image/RestoreSettings.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The image functions of the library: where images can be kept, how large an
// image will be, formatting a partition for images, the images of a place, and
// the tasks that create and restore an image. The functions on host drives (names
// ending in W32) take a drive index: 0 for A:, 1 for B:, ... Every refusal comes
// back as a finished task with its ImageError code, never as an empty reference.
class COPYENGINE_API ImagingCopyTask {
public:
    // A FAT volume can keep images; its free blocks are stored when asked for.
    static bool canStoreImages(Ref<BlockDev> volume, uint64_t* freeBlocks);
    // The free space of a host drive, in 512-byte blocks.
    static bool canStoreImagesW32(uint32_t driveIndex, uint64_t* freeBlocks);
    // The blocks a used-areas image of the source will store, with half a percent
    // of margin.
    static uint64_t estimateImageSize(Ref<BlockDev> source);
    // A new FAT32 file system over the whole partition.
    static bool format(Ref<BlockDev> partition);
    static Ref<TList<Ref<ImageDescriptor>>> listImages(Ref<BlockDev> volume);
    static Ref<TList<Ref<ImageDescriptor>>> listImagesW32(uint32_t driveIndex);
    // A task, not started, that images the source onto every FAT volume of the list.
    static Ref<CopyTask> createImage(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets,
                                     Ref<BackupSettings> settings);
    // The same onto host drives.
    static Ref<CopyTask> createImageW32(Ref<BlockDev> source, Ref<TList<uint32_t>> driveIndexes,
                                        Ref<BackupSettings> settings);
    // A task, not started, that writes the image of the settings' name, kept on the
    // FAT volume, back onto every target: a plain image by a used-area copy of its
    // data file, a block-stream image by an ImageRestoreTask.
    static Ref<CopyTask> restoreImage(Ref<BlockDev> imageVolume, Ref<TList<Ref<BlockDev>>> targets,
                                      Ref<RestoreSettings> settings);
    // The same from a host drive.
    static Ref<CopyTask> restoreImageW32(uint32_t driveIndex, Ref<TList<Ref<BlockDev>>> targets,
                                         Ref<RestoreSettings> settings);
};
