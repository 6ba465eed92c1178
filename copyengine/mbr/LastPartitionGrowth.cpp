#include "copyengine/mbr/LastPartitionGrowth.h"

#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"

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
