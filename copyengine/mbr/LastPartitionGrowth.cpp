#include "copyengine/mbr/LastPartitionGrowth.h"

#include "copyengine/CopyTask.h"
#include "copyengine/FileSystemRoom.h"
#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/fat/FatGrowthLayout.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "disk/bootsector/FatBootSector.h"
#include "disk/bootsector/NtfsBootSector.h"
#include "platform/blockdev/Sector.h"

uint32_t LastPartitionGrowth::declined(Disk& disk)
{
    uint32_t const problems = disk.tableProblems();
    uint32_t why = GrowthDeclined::none;
    uint32_t const last = disk.lastDataPartition();
    Ref<Partition> chosen = disk.partition(last);
    if (problems & DiskTableProblem::protectiveEntry)
        why = GrowthDeclined::notMbr;
    else if (problems != 0)
        why = GrowthDeclined::tableProblems;
    else if (!chosen)
        why = GrowthDeclined::noDataPartition;
    for (uint32_t i = 0; why == GrowthDeclined::none; ++i) {
        Ref<Partition> other = disk.partition(i);
        if (!other)
            break;
        bool const data = other->isPrimary() || other->isLogical();
        if (i != last && data && other->entry().count() != 0 && other->entry().start() > chosen->entry().start())
            why = GrowthDeclined::lastNotAtEnd;
    }
    switch (why) {
    case GrowthDeclined::notMbr:
        logText(LogLevel::Error, "Not a master boot record table: no partition is grown");
        break;
    case GrowthDeclined::tableProblems:
        logText(LogLevel::Error, "Partition table has problems, no partition is grown");
        break;
    case GrowthDeclined::noDataPartition:
        logText(LogLevel::Error, "No data partition to grow");
        break;
    case GrowthDeclined::lastNotAtEnd:
        logText(LogLevel::Error, "The last partition is not the one at the end: no partition is grown");
        break;
    default:
        break;
    }
    return why;
}

uint32_t LastPartitionGrowth::declinedForVolume(uint8_t const* bootSector, uint32_t blockSize)
{
    namespace Layout = PartitionTableLayout;
    if (!bootSector || blockSize < Layout::sectorBytes || !Layout::hasSignature(bootSector))
        return GrowthDeclined::none;
    for (uint32_t slot = 0; slot < Layout::slotCount; ++slot) {
        PartitionEntry const entry = Layout::readEntry(bootSector, slot);
        if (entry.hasValidBootIndicator() && entry.type() != 0 && entry.count() != 0 && entry.start() == 0) {
            logText(LogLevel::Error, "The boot sector holds a partition entry over its volume: it is not grown");
            return GrowthDeclined::entryOverVolume;
        }
    }
    return GrowthDeclined::none;
}

uint32_t LastPartitionGrowth::declinedForRoom(uint32_t partition, uint64_t entryBlocks, uint64_t fileSystemBlocks)
{
    if (fileSystemBlocks <= entryBlocks)
        return GrowthDeclined::none;
    logHex(LogLevel::Error, "Partition ", partition);
    logHex(LogLevel::Error, "File system blocks: ", fileSystemBlocks);
    logHex(LogLevel::Error, "Entry blocks: ", entryBlocks);
    logText(LogLevel::Error, "File system larger than its partition entry: no partition is grown");
    return GrowthDeclined::fileSystemPastEntry;
}

uint32_t LastPartitionGrowth::declinedForPartitions(Disk& disk, FileSystemSizes* sizes)
{
    for (uint32_t i = 0;; ++i) {
        Ref<Partition> partition = disk.partition(i);
        if (!partition)
            return GrowthDeclined::none;
        if (!partition->isPrimary() && !partition->isLogical())
            continue;
        uint64_t const blocks = sizes ? sizes->blocksOf(*partition) : FileSystemRoom::ownBlocks(*partition);
        uint32_t const why = declinedForRoom(i, partition->entry().count(), blocks);
        if (why != GrowthDeclined::none)
            return why;
    }
}

uint32_t LastPartitionGrowth::declinedForFileSystem(FsVolume* volume, uint64_t newSize)
{
    if (volume && volume->canGrowTo(newSize))
        return GrowthDeclined::none;
    logHex(LogLevel::Error, "Size the last partition would take: ", newSize);
    if (volume && volume->getRefusal() == VolumeRefusal::damagedRecord) {
        logText(LogLevel::Error, "Its file system has a damaged record and was copied whole: no partition is grown");
        return GrowthDeclined::fileSystemDamaged;
    }
    logText(LogLevel::Error, "Its file system does not grow to that size, or was copied whole: no partition is grown");
    return GrowthDeclined::fileSystemNotGrown;
}

uint32_t LastPartitionGrowth::declinedForBootSector(uint8_t const* bootSector, uint32_t blockSize, uint64_t newSize,
                                                    bool* laterToo)
{
    *laterToo = false;
    FatBootSector fat;
    NtfsBootSector ntfs;
    FatGrowthLayout layout;
    if (bootSector && blockSize >= Sector::bytes) {
        if (FatBootSector::decode(bootSector, blockSize, fat) == FatBootSector::Valid && newSize > fat.totalSectors
            && FatGrowthLayout::plan(fat, newSize, &layout))
            return GrowthDeclined::none;
        if (NtfsBootSector::decode(bootSector, blockSize, ntfs) == NtfsBootSector::Valid) {
            *laterToo = true;
            return GrowthDeclined::none;
        }
    }
    return declinedForFileSystem(nullptr, newSize);
}

Ref<BlockDev> LastPartitionGrowth::growPartition(Disk& disk, uint64_t newSize)
{
    Ref<Partition> last = disk.partition(disk.lastDataPartition());
    if (!last) {
        logText(LogLevel::Error, "No data partition to grow");
        return Ref<BlockDev>();
    }
    uint32_t const start = last->entry().start();
    uint64_t const end = uint64_t(start) + newSize;
    if (end > 0xFFFFFFFFu || !disk.fitPartitions(false, uint32_t(end))) {
        logText(LogLevel::Error, "Partition table not grown");
        return Ref<BlockDev>();
    }
    last = disk.partition(disk.lastDataPartition());
    if (!last || last->entry().start() != start || last->entry().count() != newSize) {
        logText(LogLevel::Error, "Partition table not grown");
        return Ref<BlockDev>();
    }
    return GuardedBlockDev::create(Ref<BlockDev>(last), true);
}

bool LastPartitionGrowth::resizeFileSystem(Ref<BlockDev> const& device, uint64_t newSize, uint32_t* progressDone,
                                           uint32_t* progressTotal)
{
    Ref<FsVolume> volume = device ? probeFileSystem(device) : Ref<FsVolume>();
    if (!volume)
        return false;
    return volume->resize(newSize, progressDone, progressTotal);
}

bool LastPartitionGrowth::resizeFileSystem(Ref<BlockDev> const& device, uint64_t newSize,
                                           std::atomic<uint32_t>& progressDone, std::atomic<uint32_t>& progressTotal)
{
    // The file systems store plain words; an atomic word takes them as they are.
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                  "a counter is a plain word");
    progressTotal.store(0);
    progressDone.store(0);
    return resizeFileSystem(device, newSize, reinterpret_cast<uint32_t*>(&progressDone),
                            reinterpret_cast<uint32_t*>(&progressTotal));
}
