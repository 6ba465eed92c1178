#include "copyengine/mbr/LastPartitionGrowth.h"

#include "copyengine/CopyTask.h"
#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"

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
