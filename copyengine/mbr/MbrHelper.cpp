#include "copyengine/mbr/MbrHelper.h"

#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/mbr/MBRHelperImpl.h"
#include "copyengine/mbr/StructureWipe.h"
#include "copyengine/mbr/TableFit.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Partition.h"
#include "disk/PartitionTypes.h"
#include "runtime/HeapBuffer.h"

namespace {

// The type id the helper gives an entry over a whole drive.
constexpr uint32_t wholeDriveType = 0xBA;
// FAT16 partitions below this many blocks take the small FAT16 type.
constexpr uint32_t smallFat16Limit = 0x10000;
// Where some vendors mark removable media.
constexpr uint32_t mediaMarkerBlock = 3;

// The file system on the device, read through a guard that writes nothing.
Ref<FsVolume> probeReadOnly(Ref<BlockDev> const& device)
{
    Ref<GuardedBlockDev> guarded = device ? GuardedBlockDev::create(device, false) : Ref<GuardedBlockDev>();
    return guarded ? probeFileSystem(guarded) : Ref<FsVolume>();
}

}

MbrHelperOptions MbrHelper::process(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                                    MbrHelperOptions options)
{
    MBRHelperImpl impl(source, sourcePart, target, targetPart, options);
    MbrHelperOptions result = options;
    result.adjustPartitionType = options.adjustPartitionType && impl.adjustPartitionType(options.newType);
    result.resizePartition = options.resizePartition && impl.resizePartition(options.newSize);
    result.adjustMBRCHS = options.adjustMBRCHS && impl.adjustMBRCHS();
    result.resetMBRWinID = options.resetMBRWinID && impl.resetMBRWinID();
    result.adjustBSOffset = options.adjustBSOffset && impl.adjustBSOffset();
    result.patchLBA = options.patchLBA && impl.patchLBA();
    result.adjustBSCHS = options.adjustBSCHS && impl.adjustBSCHS();
    result.changeTargetVolumeID = options.changeTargetVolumeID && impl.changeTargetVolumeID();
    return result;
}

void MbrHelper::getRecommendedSettings(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                                       uint32_t* partitionType, uint32_t* sizeBlocks)
{
    Ref<Partition> sourcePartition = source && sourcePart != wholeDrive ? source->partition(sourcePart)
                                                                        : Ref<Partition>();
    Ref<Partition> targetPartition = target && targetPart != wholeDrive ? target->partition(targetPart)
                                                                        : Ref<Partition>();
    bool const named = source && target && (sourcePart == wholeDrive || sourcePartition)
        && (targetPart == wholeDrive || targetPartition);
    if (!named) {
        if (partitionType)
            *partitionType = noType;
        if (sizeBlocks)
            *sizeBlocks = 0;
        return;
    }
    Ref<BlockDev> sourceDevice = sourcePartition ? Ref<BlockDev>(sourcePartition) : Ref<BlockDev>(source);
    Ref<FsVolume> volume = probeReadOnly(sourceDevice);
    int32_t const fsType = volume ? volume->getType() : FsType::BlockRange;

    if (partitionType) {
        // The file system the copy left in the target partition decides: a grown
        // one has a size of its own, and a FAT16 grown far enough became FAT32.
        // Without a recognised one there, the source's and the smaller size decide.
        Ref<FsVolume> copied = targetPartition ? probeReadOnly(Ref<BlockDev>(targetPartition)) : Ref<FsVolume>();
        int32_t const copiedType = copied ? copied->getType() : FsType::BlockRange;
        bool const onTarget = FsType::isFileSystem(copiedType);
        // A made-up entry's type id names no table entry: only a file system gives a type then.
        uint32_t type = !sourcePartition   ? wholeDriveType
            : sourcePartition->isVirtual() ? noType
                                           : sourcePartition->entry().type();
        uint32_t const current = targetPartition ? targetPartition->entry().type() : 0;
        bool const lba = current == PartitionTypeId::fat16Lba || current == PartitionTypeId::fat32Lba;
        switch (onTarget ? copiedType : fsType) {
        case FsType::Fat12:
            type = PartitionTypeId::fat12;
            break;
        case FsType::Fat16: {
            uint64_t blocks = copied ? copied->getTotalBlocks() : 0;
            if (!onTarget) {
                uint32_t const sourceBlocks = sourceDevice->blockCount();
                uint32_t const targetBlocks = targetPartition ? targetPartition->blockCount() : target->blockCount();
                blocks = sourceBlocks < targetBlocks ? sourceBlocks : targetBlocks;
            }
            type = lba ? PartitionTypeId::fat16Lba
                       : (blocks < smallFat16Limit ? PartitionTypeId::smallFat16 : PartitionTypeId::fat16);
            break;
        }
        case FsType::Fat32:
            type = lba ? PartitionTypeId::fat32Lba : PartitionTypeId::fat32;
            break;
        case FsType::Ntfs:
            type = PartitionTypeId::ntfs;
            break;
        default:
            break;
        }
        *partitionType = type;
    }
    if (sizeBlocks) {
        if (FsType::isFileSystem(fsType)) {
            uint64_t const total = volume->getTotalBlocks();
            *sizeBlocks = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
        } else {
            *sizeBlocks = sourcePartition ? sourcePartition->entry().count() : source->blockCount();
        }
    }
}

bool MbrHelper::removeMediaDirect(Ref<Disk> drive)
{
    if (!drive)
        return false;
    // Without a table, or with a partition over block 3 (an unpartitioned FAT12
    // or FAT16 drive keeps its FAT there), the block holds data.
    if (!MBRHelperImpl::hasPartitionTable(drive) || MBRHelperImpl::firstPartitionStart(drive) <= mediaMarkerBlock) {
        logText(LogLevel::Warning, "removeMediaDirect: block 3 is in use, not cleared");
        return false;
    }
    HeapBuffer zeros(drive->blockSize(), HeapBuffer::Fill::zero);
    return zeros && drive->write(mediaMarkerBlock, 1, zeros.bytes()) == 1;
}

void MbrHelper::annihilateDiskStructures(Ref<BlockDev> device)
{
    StructureWipe(device).run();
}

bool MbrHelper::fitTableToDrive(Ref<BlockDev> drive, uint32_t* cut, uint32_t* removed, uint32_t* fileSystemsCut)
{
    TableFit::Outcome const outcome = drive ? TableFit::run(*drive) : TableFit::Outcome();
    if (cut)
        *cut = outcome.cut;
    if (removed)
        *removed = outcome.removed;
    if (fileSystemsCut)
        *fileSystemsCut = outcome.fileSystemsCut;
    return drive && !outcome.failed;
}
