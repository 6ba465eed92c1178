#pragma once

#include "copyengine/CopyTask.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImageDescriptor.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The image functions of the library: where images can be kept, how large an
// image will be, formatting a partition for images, the images of a place, and
// the task that creates an image. The functions on host drives (names ending in
// W32) take a drive index: 0 for A:, 1 for B:, ... Every refusal comes back as a
// finished task with its ImageError code, never as an empty reference.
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
};
