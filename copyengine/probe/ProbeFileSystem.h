#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/FsVolume.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

// Finds the file system on a device (a whole drive or one partition): a FAT
// volume, else an NTFS volume, else the whole device as one block range. Never
// empty (unless memory is short). A block range given for an NTFS volume that was
// refused for a damaged record tells so (FsVolume::getRefusal). Hand it a
// read-only GuardedBlockDev when the volume must not change.
COPYENGINE_API Ref<FsVolume> probeFileSystem(Ref<BlockDev> device);
