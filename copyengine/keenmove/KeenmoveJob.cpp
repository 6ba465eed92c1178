#include "copyengine/keenmove/KeenmoveJob.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LastPartitionGrowth.h"
#include "copyengine/Log.h"
#include "copyengine/LogLines.h"
#include "copyengine/ProbeFileSystem.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/bootsector/FatBootSector.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/String.h"

namespace {

void logFlag(char const* text, bool value)
{
    Ref<CharPrinter> line = Log::instance()->line(LogLevel::Info);
    if (!line)
        return;
    line << text << value;
    line->endl();
}

}

KeenmoveJob::KeenmoveJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target, uint32_t bufferBytes,
                         bool deferErrors, bool verify, bool overlapIo, bool resize, bool skipUnused)
    : KeenmoveTaskImpl(source, target, bufferBytes, deferErrors, verify, overlapIo)
    , m_resize(resize)
    , m_skipUnused(skipUnused)
{
}

KeenmoveJob::~KeenmoveJob() = default;

Ref<KeenmoveJob> KeenmoveJob::create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes,
                                     bool deferErrors, bool verify, bool overlapIo, bool resize, bool skipUnused)
{
    if (!source || !target)
        return {};
    Ref<KeenmoveJob> job(new KeenmoveJob(source, target, bufferBytes, deferErrors, verify, overlapIo, resize,
                                         skipUnused));
    if (!job || !job->isComplete())
        return {};
    return job;
}

void KeenmoveJob::run()
{
    if (!Thd::cancelled() && state() == Planning) {
        logText(LogLevel::Info, "Initializing...");
        makePlan();
    }
    if (!Thd::cancelled() && state() == CopyPass) {
        logText(LogLevel::Info, "Copying...");
        copyPasses();
    }
    if (!Thd::cancelled() && state() == VerifyPass) {
        logText(LogLevel::Info, "Verifying...");
        verifyPass();
    }
    logHex(LogLevel::Info, "Sectors copied: ", m_blocksDone.load());
    logHex(LogLevel::Info, "Read errors: ", m_readErrors.load());
    logHex(LogLevel::Info, "Write errors: ", m_writeErrors.load());
    logHex(LogLevel::Info, "Verify errors: ", m_verifyErrors.load());
    logHex(LogLevel::Info, "Verify read errors: ", m_verifyReadErrors.load());
    if (m_resize && !Thd::cancelled() && state() == ResizeFollows)
        resizeLastPartition();
    endWorker();
}

void KeenmoveJob::resizeLastPartition()
{
    Ref<BlockDev> volumeDevice;
    uint64_t newSize = 0;
    // The target holds what the plan copied: one volume, or a table.
    Ref<Disk> disk = holdsOneVolume(*m_target) ? Ref<Disk>() : Disk::createEngineView(m_target, String::create());
    if (disk && disk->partitionCount() > 0 && disk->partition(0)) {
        // The plan decided: the runs lie where this size puts them (it never
        // shrinks a partition), whatever geometry the target reports.
        if (!disk->partition(disk->lastDataPartition()) || m_grownSize == 0)
            return;
        newSize = m_grownSize;
        logHex(LogLevel::Info, "new_size: ", newSize);
        volumeDevice = LastPartitionGrowth::growPartition(*disk, newSize);
        if (!volumeDevice)
            return;
    } else {
        newSize = m_target->blockCount();
        volumeDevice = GuardedBlockDev::create(m_target, true);
    }
    m_total.store(0);
    uint32_t done = 0;
    uint32_t total = 0;
    LastPartitionGrowth::resizeFileSystem(volumeDevice, newSize, &done, &total);
    m_total.store(total);
    m_blocksDone.store(done);
}

bool KeenmoveJob::makePlan()
{
    uint32_t const sourceBlocks = m_source->blockCount();
    uint32_t const targetBlocks = m_target->blockCount();
    m_minBlocks = sourceBlocks < targetBlocks ? sourceBlocks : targetBlocks;
    m_total.store(m_minBlocks);
    m_blocksDone.store(0);
    logHex(LogLevel::Info, "source->blockCount = ", sourceBlocks);
    logHex(LogLevel::Info, "target->blockCount = ", targetBlocks);
    logFlag("Resize: ", m_resize);
    logFlag("NoSkip: ", !m_skipUnused);
    m_plan.clear();
    m_planned = 0;

    bool planned;
    if (holdsOneVolume(*m_source)) {
        planned = planWholeSource();
    } else {
        Ref<Disk> disk = Disk::createEngineView(m_source, String::create());
        if (disk && disk->partitionCount() > 0 && disk->partition(0))
            planned = planPartitions(*disk);
        else
            planned = planWholeSource();
    }
    if (!planned)
        return false;

    uint64_t const total = m_plan.totalBlocks();
    m_planned = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    logHex(LogLevel::Info, "Overall sectors to clone: ", m_planned);
    setState(CopyPass);
    return true;
}

bool KeenmoveJob::holdsOneVolume(BlockDev& device)
{
    uint32_t const blockSize = device.blockSize();
    if (blockSize == 0 || device.blockCount() == 0)
        return false;
    HeapBuffer block(blockSize);
    if (!block.bytes() || device.read(0, 1, block.bytes()) != 1)
        return false;
    FatBootSector fat;
    if (FatBootSector::decode(block.bytes(), blockSize, fat) == FatBootSector::Valid)
        return true;
    NtfsBootInfo::Fields ntfs;
    return NtfsBootInfo::decode(block.bytes(), blockSize, ntfs) == NtfsBootInfo::Valid;
}

bool KeenmoveJob::addClipped(uint32_t first, uint32_t last, uint32_t delta, uint32_t* added)
{
    if (first >= m_minBlocks || first > last)
        return false;
    if (last >= m_minBlocks)
        last = m_minBlocks - 1;
    m_plan.insert(BlockRange { first, last, delta });
    if (added)
        *added += last - first + 1;
    if (last > m_blocksDone.load())
        m_blocksDone.store(last);
    return true;
}

bool KeenmoveJob::planVolume(UsedExtents& extents, uint32_t start, bool shiftRuns, uint64_t newSize)
{
    uint32_t allocated = 0;
    uint32_t run[2];
    extents.rewind(m_skipUnused);
    while (extents.next(run)) {
        if (!waitWhilePaused())
            return false;
        uint32_t const delta = shiftRuns ? extents.runInfo(newSize) : 0;
        uint64_t const first = uint64_t(start) + run[0];
        uint64_t const last = uint64_t(start) + run[1];
        if (first > last || first >= m_minBlocks)
            break;
        if (!addClipped(uint32_t(first), last > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(last), delta, &allocated))
            break;
    }
    logHex(LogLevel::Info, "Allocated sectors: ", allocated);
    return true;
}

bool KeenmoveJob::planWholeSource()
{
    Ref<FsVolume> volume = probeFileSystem(GuardedBlockDev::create(m_source, false));
    Ref<UsedExtents> extents = volume ? volume->usedExtents() : Ref<UsedExtents>();
    if (!extents) {
        // No volume object at all (memory short): everything is copied.
        addClipped(0, m_source->blockCount() - 1, 0);
        return true;
    }
    return planVolume(*extents, 0, m_resize, m_target->blockCount());
}

bool KeenmoveJob::planPartitions(Disk& disk)
{
    uint32_t const sourceBlocks = m_source->blockCount();
    uint32_t const targetBlocks = m_target->blockCount();
    // An entry the table reading refused (overlapping, past the end, in a broken
    // chain) may hold data where a listed partition's file system sees free
    // space: such a disk is copied with every partition whole. Its table is not
    // rewritten, so no partition can grow either.
    uint32_t const problems = disk.tableProblems();
    bool const wholePartitions = problems != 0;
    if (wholePartitions) {
        logHex(LogLevel::Error, "Partition table has problems, every partition copied whole: ", problems);
        if (m_resize) {
            logText(LogLevel::Error, "Partition table has problems, no partition is grown");
            m_resize = false;
        }
    }
    uint32_t const lastIndex = disk.lastDataPartition();
    DiskGeometry const geometry = disk.geometry();
    uint64_t const cylinderSize = uint64_t(geometry.heads) * geometry.sectorsPerTrack;

    // The data partitions' extents, kept in block order.
    BlockRangeSet extents;
    for (uint32_t i = 0;; ++i) {
        Ref<Partition> partition = disk.partition(i);
        if (!partition)
            break;
        PartitionEntry const entry = partition->entry();
        uint32_t const start = entry.start();
        uint32_t const size = entry.count();
        logHex(LogLevel::Info, "Partition ", i);
        logHex(LogLevel::Info, "Start: ", start);
        logHex(LogLevel::Info, "Size: ", size);
        if (!partition->isPrimary() && !partition->isLogical())
            continue;
        if (size == 0)
            continue;
        extents.insert(BlockRange { start, start + size - 1, 0 });

        Ref<UsedExtents> runs;
        if (!wholePartitions) {
            Ref<FsVolume> volume = probeFileSystem(GuardedBlockDev::create(Ref<BlockDev>(partition), false));
            runs = volume ? volume->usedExtents() : Ref<UsedExtents>();
        }

        // The size the partition would have grown to: its end on the last cylinder
        // boundary within the blocks the target has for it.
        uint32_t const maxSize = size + targetBlocks - sourceBlocks;
        uint64_t newSize = maxSize;
        if (cylinderSize != 0) {
            uint64_t const end = (uint64_t(start) + maxSize - 1) / cylinderSize * cylinderSize;
            if (end > start)
                newSize = end - start;
        }
        if (m_resize) {
            logHex(LogLevel::Info, "last_part_max_size: ", maxSize);
            logHex(LogLevel::Info, "last_part_new_size: ", newSize);
        }
        // The last partition grows only to a size above the copied one.
        bool const grows = m_resize && i == lastIndex && newSize > size;
        if (grows)
            m_grownSize = newSize;
        if (!runs) {
            if (!addClipped(start, start + size - 1, 0))
                continue;
            logHex(LogLevel::Info, "Allocated sectors: ", size);
            continue;
        }
        if (!planVolume(*runs, start, grows, newSize))
            return false;
    }

    // The gaps between the partitions; the partition table and boot code lie in the
    // first one.
    uint32_t cursor = 0;
    bool cursorAtEnd = false;
    for (uint32_t e = 0; e < extents.count() && !cursorAtEnd; ++e) {
        BlockRange const extent = extents.get(e);
        if (cursor < extent.first && !addClipped(cursor, extent.first - 1, 0))
            break;
        if (extent.last + 1 > cursor || extent.last == 0xFFFFFFFFu) {
            cursorAtEnd = extent.last == 0xFFFFFFFFu;
            cursor = extent.last + 1;
        }
    }

    // The space after the last partition, moved to the target's end when the
    // partition grows.
    uint32_t const delta = m_resize ? targetBlocks - sourceBlocks : 0;
    if (extents.count() == 0) {
        if (sourceBlocks > 0)
            addClipped(0, sourceBlocks - 1, 0);
    } else {
        BlockRange last = extents.get(0);
        for (uint32_t e = 1; e < extents.count(); ++e) {
            if (extents.get(e).first >= last.first)
                last = extents.get(e);
        }
        if (last.last < 0xFFFFFFFFu && last.last + 1 < sourceBlocks && last.first < targetBlocks)
            addClipped(last.last + 1, sourceBlocks - 1, delta);
    }
    return true;
}
