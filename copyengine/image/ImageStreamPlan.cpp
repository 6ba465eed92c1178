#include "copyengine/image/ImageStreamPlan.h"

#include "copyengine/BlockRangeVolume.h"
#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/String.h"

ImageStreamPlan::ImageStreamPlan()
    : m_streams(TList<Stream>::create())
{
}

ImageStreamPlan::~ImageStreamPlan() = default;

uint64_t ImageStreamPlan::usedBlocks() const
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count(); ++i)
        sum += get(i).usedBlocks;
    return sum;
}

void ImageStreamPlan::rewind()
{
    for (uint32_t i = 0; i < count(); ++i)
        get(i).map->rewind(true);
}

bool ImageStreamPlan::addGap(Ref<BlockDev> const& source, uint64_t first, uint64_t last)
{
    Ref<FsVolume> range = BlockRangeVolume::create(source, 0, uint32_t(last - first));
    if (!range)
        return false;
    Ref<UsedExtents> map = range->usedExtents();
    map->rewind(true);
    return m_streams->ins(m_streams->count(), Stream { first, last, last - first + 1, false, map, last - first + 1 });
}

bool ImageStreamPlan::addVolume(Ref<BlockDev> const& volumeDevice, uint64_t start, uint64_t size, bool usedOnly,
                                bool probe)
{
    Ref<FsVolume> volume = probe ? probeFileSystem(GuardedBlockDev::create(volumeDevice, false)) : Ref<FsVolume>();
    uint64_t total = size;
    uint64_t used = size;
    if (volume) {
        total = volume->getTotalBlocks();
        uint64_t const free = volume->getFreeBlocks();
        // A file system claiming more than its area is stored whole.
        if (total == 0 || total > size) {
            volume.release();
            total = size;
        } else {
            used = total - (free < total ? free : total);
        }
    }
    Ref<FsVolume> mapVolume = usedOnly && volume ? volume
                                                 : BlockRangeVolume::create(volumeDevice, 0, uint32_t(size - 1));
    if (!mapVolume)
        return false;
    Ref<UsedExtents> map = mapVolume->usedExtents();
    map->rewind(true);
    uint64_t const end = start + (usedOnly && volume ? total : size) - 1;
    return m_streams->ins(m_streams->count(), Stream { start, end, size, true, map, used });
}

Ref<TList<ImageStreamPlan::Area>> ImageStreamPlan::dataAreas(Disk& disk, uint64_t blockCount)
{
    Ref<TList<Area>> areas = TList<Area>::create();
    if (!areas)
        return areas;
    for (uint32_t i = 0;; ++i) {
        Ref<Partition> partition = disk.partition(i);
        if (!partition)
            break;
        if (!partition->isPrimary() && !partition->isLogical())
            continue;
        PartitionEntry const entry = partition->entry();
        if (entry.count() == 0 || entry.start() == 0 || uint64_t(entry.start()) + entry.count() > blockCount)
            continue;
        uint32_t at = areas->count();
        while (at > 0 && areas->get(at - 1).start > entry.start())
            --at;
        if (!areas->ins(at, Area { entry.start(), entry.count(), partition }))
            return Ref<TList<Area>>();
    }
    Ref<TList<Area>> kept = TList<Area>::create();
    uint64_t next = 0;
    for (uint32_t i = 0; kept && i < areas->count(); ++i) {
        Area const area = areas->get(i);
        if (area.start < next)
            continue;
        if (!kept->ins(kept->count(), area))
            return Ref<TList<Area>>();
        next = uint64_t(area.start) + area.size;
    }
    return kept;
}

Ref<ImageStreamPlan> ImageStreamPlan::create(Ref<BlockDev> source, bool usedOnly)
{
    if (!source || source->blockCount() == 0)
        return Ref<ImageStreamPlan>();
    Ref<ImageStreamPlan> plan(new ImageStreamPlan());
    if (!plan || !plan->m_streams)
        return Ref<ImageStreamPlan>();
    uint64_t const blockCount = source->blockCount();

    Ref<Disk> disk = KeenmoveJob::holdsOneVolume(*source) ? Ref<Disk>()
                                                          : Disk::createEngineView(source, String::create());
    if (!disk || disk->partitionCount() == 0 || !disk->partition(0)) {
        if (!plan->addVolume(source, 0, blockCount, usedOnly, true))
            return Ref<ImageStreamPlan>();
        return plan;
    }
    plan->m_partitioned = true;

    // A table with entries the reading refused may hide data where a listed file
    // system sees free space: every partition is then stored whole.
    bool const wholePartitions = disk->tableProblems() != 0;
    if (wholePartitions)
        logText(LogLevel::Error, "Partition table has problems, every partition stored whole");

    // The data partitions in block order, so that the gaps between them are found.
    Ref<TList<Area>> areas = dataAreas(*disk, blockCount);
    if (!areas)
        return Ref<ImageStreamPlan>();
    uint64_t next = 0;
    for (uint32_t i = 0; i < areas->count(); ++i) {
        Area const area = areas->get(i);
        if (next < area.start && !plan->addGap(source, next, area.start - 1))
            return Ref<ImageStreamPlan>();
        if (!plan->addVolume(Ref<BlockDev>(area.partition), area.start, area.size, usedOnly, !wholePartitions))
            return Ref<ImageStreamPlan>();
        next = uint64_t(area.start) + area.size;
    }
    if (next < blockCount && !plan->addGap(source, next, blockCount - 1))
        return Ref<ImageStreamPlan>();
    return plan;
}
