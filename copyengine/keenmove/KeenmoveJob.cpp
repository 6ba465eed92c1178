#include "copyengine/keenmove/KeenmoveJob.h"

#include "copyengine/FileSystemRoom.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/Log.h"
#include "copyengine/LogLines.h"
#include "copyengine/mbr/LastPartitionGrowth.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/bootsector/FatBootSector.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/String.h"

namespace {

void logFlag(char const* text, bool value)
{
    Ref<CharPrinter> line = logLine(LogLevel::Info);
    if (!line)
        return;
    line << text << value;
    line->endl();
}

}

KeenmoveJob::KeenmoveJob(Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets,
                         KeenmoveOptions const& options, Rules const& rules)
    : KeenmoveTaskImpl(source, targets && targets->count() > 0 ? targets->get(0) : Ref<BlockDev>(), options)
    , m_rules(rules)
    , m_targets(TList<Ref<Target>>::create())
    , m_resize(options.resize)
    , m_skipUnused(!options.noSkip)
{
    for (uint32_t t = 0; m_targets && targets && t < targets->count(); ++t) {
        Ref<Target> record(new Target());
        if (!record || !targets->get(t) || !m_targets->ins(t, record)) {
            m_targets.release();
            break;
        }
        record->device = targets->get(t);
        record->blocks = record->device->blockCount();
    }
}

KeenmoveJob::~KeenmoveJob() = default;

bool KeenmoveJob::isReady() const
{
    return isComplete() && m_source && m_targets && m_targets->count() > 0;
}

Ref<KeenmoveJob> KeenmoveJob::create(Ref<BlockDev> source, Ref<BlockDev> target, KeenmoveOptions const& options)
{
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    if (!source || !target || !targets || !targets->ins(0, target))
        return {};
    Rules rules;
    rules.twoWriters = true;
    Ref<KeenmoveJob> job(new KeenmoveJob(source, targets, options, rules));
    if (!job || !job->isReady())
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
    logSummary();
    if (m_resize && !Thd::cancelled() && state() == ResizeFollows) {
        // The growth counts its own progress; the copy's counts are what the
        // task reports once it has ended.
        uint32_t const copyTotal = m_total.load();
        uint32_t const copyDone = m_blocksDone.load();
        for (uint32_t t = 0; t < targetCount() && !Thd::cancelled(); ++t) {
            if (grows(target(t)) && !targetGivenUp(t))
                resizeLastPartition(target(t));
        }
        m_total.store(copyTotal);
        m_blocksDone.store(copyDone);
    }
    detachAll();
    if (!Thd::cancelled() && state() != Planning) {
        uint32_t cut = 0;
        for (uint32_t t = 0; t < targetCount(); ++t)
            cut = target(t).blocksCut > cut ? target(t).blocksCut : cut;
        if (cut != 0)
            logHex(LogLevel::Error, "Used sectors past the end of a target, not copied: ", cut);
        reportNotCopied(cut);
    }
    if (m_endHandler)
        m_endHandler->onPassesEnded(*this);
    endWorker();
}

void KeenmoveJob::logSummary()
{
    if (!m_rules.severalTargets)
        logHex(LogLevel::Info, "Sectors copied: ", m_blocksDone.load());
    logHex(LogLevel::Info, "Read errors: ", m_readErrors.load());
    logHex(LogLevel::Info, "Write errors: ", getTotalWriteErrors());
    logHex(LogLevel::Info, "Verify errors: ", getTotalVerifyErrors());
    logHex(LogLevel::Info, "Verify read errors: ", getTotalVerifyReadErrors());
}

void KeenmoveJob::detachAll()
{
    m_source->attach(Ref<PMem>());
    for (uint32_t t = 0; t < targetCount(); ++t)
        target(t).device->attach(Ref<PMem>());
}

uint32_t KeenmoveJob::sumOverTargets(uint32_t (KeenmoveJob::*count)(uint32_t))
{
    uint32_t total = 0;
    for (uint32_t t = 0; t < targetCount(); ++t)
        total += (this->*count)(t);
    return total;
}

uint32_t KeenmoveJob::getWriteErrors(uint32_t index)
{
    return index < targetCount() ? target(index).writeErrors.load() : 0;
}

uint32_t KeenmoveJob::getTotalWriteErrors()
{
    return sumOverTargets(&KeenmoveJob::getWriteErrors);
}

uint32_t KeenmoveJob::getVerifyErrors(uint32_t index)
{
    return index < targetCount() ? target(index).verifyErrors.load() + target(index).verifyReadErrors.load() : 0;
}

uint32_t KeenmoveJob::getTotalVerifyErrors()
{
    return sumOverTargets(&KeenmoveJob::getVerifyErrors);
}

uint32_t KeenmoveJob::getVerifyReadErrors(uint32_t index)
{
    return index < targetCount() ? target(index).verifyReadErrors.load() : 0;
}

uint32_t KeenmoveJob::getTotalVerifyReadErrors()
{
    return sumOverTargets(&KeenmoveJob::getVerifyReadErrors);
}

bool KeenmoveJob::targetGivenUp(uint32_t index) const
{
    if (index >= targetCount())
        return false;
    Target const& record = target(index);
    return record.writeErrors.load() >= m_rules.writeErrorLimit
        || record.verifyReadErrors.load() >= m_rules.writeErrorLimit;
}

uint32_t KeenmoveJob::targetBlocksWritten(uint32_t index) const
{
    return index < targetCount() ? target(index).blocksWritten.load() : 0;
}

uint32_t KeenmoveJob::targetWrittenEnd(uint32_t index) const
{
    return index < targetCount() ? target(index).writtenEnd.load() : 0;
}

bool KeenmoveJob::anyTargetLeft() const
{
    for (uint32_t t = 0; t < targetCount(); ++t) {
        if (!targetGivenUp(t))
            return true;
    }
    return false;
}

bool KeenmoveJob::grows(Target const& record) const
{
    return m_resize && record.blocks > m_source->blockCount();
}

void KeenmoveJob::addWriteErrors(Target& record, uint32_t blocks)
{
    uint32_t const before = record.writeErrors.load();
    uint32_t const after = blocks > 0xFFFFFFFFu - before ? 0xFFFFFFFFu : before + blocks;
    record.writeErrors.store(after);
    if (before < m_rules.writeErrorLimit && after >= m_rules.writeErrorLimit)
        logHex(LogLevel::Warning, "Reaching write error limit at ", after);
}

uint32_t KeenmoveJob::onTarget(uint32_t index, uint32_t start, uint32_t count, uint32_t row) const
{
    uint64_t const at = uint64_t(start) + m_deltas.delta(row, index);
    uint32_t const blocks = target(index).blocks;
    if (at >= blocks)
        return 0;
    return blocks - at < count ? uint32_t(blocks - at) : count;
}

void KeenmoveJob::logTargets(uint32_t sourceBlocks)
{
    logHex(LogLevel::Info, "Source sectors: ", sourceBlocks);
    logHex(LogLevel::Info, "Number of targets: ", targetCount());
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Ref<CharPrinter> line = logLine(LogLevel::Info);
        if (!line)
            break;
        (line << "Number of sectors of target ")->dec() << t;
        line << ": " << target(t).blocks;
        line->endl();
    }
    logHex(LogLevel::Info, "Number of overall sectors: ", m_minBlocks);
}

void KeenmoveJob::resizeLastPartition(Target& record)
{
    Ref<BlockDev> const& device = record.device;
    Ref<BlockDev> volumeDevice;
    uint64_t newSize = 0;
    markTargetTouched();
    // The target holds what the plan copied: one volume, or a table.
    Ref<Disk> disk = holdsOneVolume(*device) ? Ref<Disk>() : Disk::createEngineView(device, String::create());
    if (disk && disk->partitionCount() > 0 && disk->partition(0)) {
        // The plan decided: the runs lie where this size puts them (it never
        // shrinks a partition), whatever geometry the target reports.
        if (!disk->partition(disk->lastDataPartition()) || record.grownSize == 0)
            return;
        newSize = record.grownSize;
        logHex(LogLevel::Info, "new_size: ", newSize);
        volumeDevice = LastPartitionGrowth::growPartition(*disk, newSize);
        if (!volumeDevice)
            return;
    } else {
        newSize = record.blocks;
        volumeDevice = GuardedBlockDev::create(device, true);
    }
    // The copy screen moves while the file system grows; run puts the copy's
    // counts back afterwards.
    LastPartitionGrowth::resizeFileSystem(volumeDevice, newSize, m_blocksDone, m_total);
}

bool KeenmoveJob::makePlan()
{
    uint32_t const sourceBlocks = m_source->blockCount();
    uint32_t largest = 0;
    for (uint32_t t = 0; t < targetCount(); ++t) {
        if (target(t).blocks > largest)
            largest = target(t).blocks;
    }
    m_minBlocks = sourceBlocks < largest ? sourceBlocks : largest;
    m_total.store(m_minBlocks);
    m_blocksDone.store(0);
    if (!m_rules.severalTargets) {
        logHex(LogLevel::Info, "source->blockCount = ", sourceBlocks);
        logHex(LogLevel::Info, "target->blockCount = ", largest);
    }
    logFlag("Resize: ", m_resize);
    logFlag("NoSkip: ", !m_skipUnused);
    if (m_rules.severalTargets)
        logTargets(sourceBlocks);
    m_plan.clear();
    m_deltas.reset(targetCount());
    m_planned = 0;
    for (uint32_t t = 0; t < targetCount(); ++t) {
        target(t).grownSize = 0;
        target(t).blocksCut = 0;
    }
    m_growthDeclined.store(GrowthDeclined::none);

    bool const oneVolume = holdsOneVolume(*m_source);
    Ref<Disk> disk = oneVolume ? Ref<Disk>() : Disk::createEngineView(m_source, String::create());
    bool const table = disk && disk->partitionCount() > 0 && disk->partition(0);
    uint32_t const misfit = fileSystemsFit(table ? disk.get() : nullptr);
    if (misfit != 0) {
        refuse(misfit);
        return false;
    }
    if (!(table ? planPartitions(*disk) : planWholeSource()))
        return false;

    uint64_t const total = m_plan.totalBlocks();
    m_planned = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    logHex(LogLevel::Info, "Overall sectors to clone: ", m_planned);
    setState(CopyPass);
    return true;
}

uint32_t KeenmoveJob::fileSystemsFit(Disk* disk)
{
    for (uint32_t t = 0; t < targetCount(); ++t) {
        FileSystemRoom::Misfit misfit {};
        if (FileSystemRoom::misfitsOn(*m_source, disk, target(t).blocks, &misfit, 1) == 0)
            continue;
        // Written cut short, the file system would run on past its room into what
        // lies behind it: nothing is copied.
        if (misfit.partition != FileSystemRoom::wholeDevice)
            logHex(LogLevel::Error, "Partition ", misfit.partition);
        uint64_t const end = misfit.start + misfit.ownBlocks;
        logHex(LogLevel::Error, "File system ends at block: ", end);
        if (end > m_source->blockCount()) {
            // Not the target's fault: the source does not hold its own file system.
            logHex(LogLevel::Error, "Source blocks: ", m_source->blockCount());
            logText(LogLevel::Error,
                    "File system larger than the source itself (the source is inconsistent): not copied");
            return CopyError::FileSystemPastSource;
        }
        logHex(LogLevel::Error, "Target blocks: ", target(t).blocks);
        logText(LogLevel::Error, "File system larger than the target: not copied");
        return CopyError::FileSystemTooLarge;
    }
    return 0;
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

uint32_t KeenmoveJob::rowOf(uint32_t const* deltas)
{
    uint32_t const row = m_deltas.intern(deltas);
    if (row != TargetDeltas::noRow)
        return row;
    // Memory short: the blocks stay where they are on every target.
    logText(LogLevel::Error, "No memory for the target offsets");
    return 0;
}

void KeenmoveJob::countCut(uint32_t first, uint32_t last)
{
    for (uint32_t t = 0; t < targetCount() && first <= last; ++t) {
        uint32_t& cut = target(t).blocksCut;
        uint32_t const end = target(t).blocks;
        if (last < end)
            continue;
        uint32_t const from = first > end ? first : end;
        uint32_t const blocks = last - from + 1;
        cut = blocks > 0xFFFFFFFFu - cut ? 0xFFFFFFFFu : cut + blocks;
    }
}

bool KeenmoveJob::addClipped(uint32_t first, uint32_t last, uint32_t row, uint32_t* added)
{
    if (first >= m_minBlocks || first > last)
        return false;
    if (last >= m_minBlocks)
        last = m_minBlocks - 1;
    m_plan.insert(BlockRange { first, last, row });
    if (added)
        *added += last - first + 1;
    if (last > m_blocksDone.load())
        m_blocksDone.store(last);
    return true;
}

bool KeenmoveJob::planVolume(UsedExtents& extents, uint32_t start, uint64_t const* newSizes)
{
    HeapBuffer row(sizeof(uint32_t), targetCount(), HeapBuffer::Fill::zero);
    uint32_t* const deltas = reinterpret_cast<uint32_t*>(row.bytes());
    uint32_t allocated = 0;
    uint32_t run[2];
    extents.rewind(m_skipUnused);
    while (extents.next(run)) {
        if (!waitWhilePaused())
            return false;
        bool moved = false;
        for (uint32_t t = 0; deltas && newSizes && t < targetCount(); ++t) {
            deltas[t] = newSizes[t] != 0 ? extents.runInfo(newSizes[t]) : 0;
            moved = moved || deltas[t] != 0;
        }
        uint32_t const deltaRow = moved ? rowOf(deltas) : 0;
        uint64_t const first = uint64_t(start) + run[0];
        uint64_t const last = uint64_t(start) + run[1];
        if (first > last || first > 0xFFFFFFFFu)
            break;
        uint32_t const clippedLast = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(last);
        // Runs past a target's end are counted, not copied; the later runs lie further on.
        countCut(uint32_t(first), clippedLast);
        if (first >= m_minBlocks)
            continue;
        addClipped(uint32_t(first), clippedLast, deltaRow, &allocated);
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
        countCut(0, m_source->blockCount() - 1);
        addClipped(0, m_source->blockCount() - 1, 0);
        return true;
    }
    if (growthAsked()) {
        uint32_t const blockSize = m_source->blockSize();
        HeapBuffer boot(blockSize);
        bool const read = boot.bytes() && m_source->read(0, 1, boot.bytes()) == 1;
        declineGrowth(read ? LastPartitionGrowth::declinedForVolume(boot.bytes(), blockSize) : GrowthDeclined::none);
        for (uint32_t t = 0; t < targetCount() && m_resize; ++t) {
            if (grows(target(t)))
                declineGrowth(LastPartitionGrowth::declinedForFileSystem(volume.get(), target(t).blocks));
        }
    }
    // A volume without table grows to the whole of each larger target.
    HeapBuffer sizes(sizeof(uint64_t), targetCount(), HeapBuffer::Fill::zero);
    uint64_t* const newSizes = reinterpret_cast<uint64_t*>(sizes.bytes());
    for (uint32_t t = 0; newSizes && t < targetCount(); ++t) {
        if (grows(target(t))) {
            newSizes[t] = target(t).blocks;
            target(t).grownSize = target(t).blocks;
        }
    }
    return planVolume(*extents, 0, newSizes);
}

void KeenmoveJob::declineGrowth(uint32_t why)
{
    if (why == GrowthDeclined::none)
        return;
    m_growthDeclined.store(why);
    m_resize = false;
    for (uint32_t t = 0; t < targetCount(); ++t)
        target(t).grownSize = 0;
}

bool KeenmoveJob::growLastPartition(FsVolume* volume, uint32_t start, uint32_t size, uint64_t* newSizes)
{
    // On each larger target the last partition grows to that target's end, only
    // to a size above the copied one, and only where its file system grows too.
    bool anyGrows = false;
    for (uint32_t t = 0; t < targetCount() && m_resize; ++t) {
        Target& record = target(t);
        newSizes[t] = 0;
        if (!grows(record))
            continue;
        uint64_t const newSize = uint64_t(record.blocks) - start;
        logHex(LogLevel::Info, "last_part_new_size: ", newSize);
        if (newSize <= size)
            continue;
        declineGrowth(LastPartitionGrowth::declinedForFileSystem(volume, newSize));
        if (!m_resize)
            break;
        newSizes[t] = newSize;
        record.grownSize = newSize;
        anyGrows = true;
    }
    if (m_resize)
        return anyGrows;
    for (uint32_t t = 0; t < targetCount(); ++t)
        newSizes[t] = 0;
    return false;
}

bool KeenmoveJob::growthAsked() const
{
    for (uint32_t t = 0; t < targetCount(); ++t) {
        if (grows(target(t)))
            return true;
    }
    return false;
}

uint32_t KeenmoveJob::getGrowthDeclined()
{
    return m_growthDeclined.load();
}

bool KeenmoveJob::planPartitions(Disk& disk)
{
    uint32_t const sourceBlocks = m_source->blockCount();
    // An entry the table reading refused (overlapping, past the end, in a broken
    // chain) may hold data where a listed partition's file system sees free
    // space: such a disk is copied with every partition whole. Its table is not
    // rewritten, so no partition can grow either.
    uint32_t const problems = disk.tableProblems();
    bool const wholePartitions = problems != 0;
    if (wholePartitions)
        logHex(LogLevel::Error, "Partition table has problems, every partition copied whole: ", problems);
    if (growthAsked()) {
        uint32_t why = LastPartitionGrowth::declined(disk);
        if (why == GrowthDeclined::none)
            why = LastPartitionGrowth::declinedForPartitions(disk);
        declineGrowth(why);
    }
    uint32_t const lastIndex = m_resize ? disk.lastDataPartition() : Disk::noPartition;
    HeapBuffer sizes(sizeof(uint64_t), targetCount(), HeapBuffer::Fill::zero);
    uint64_t* const newSizes = reinterpret_cast<uint64_t*>(sizes.bytes());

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

        Ref<FsVolume> volume;
        if (!wholePartitions)
            volume = probeFileSystem(GuardedBlockDev::create(Ref<BlockDev>(partition), false));
        Ref<UsedExtents> runs = volume ? volume->usedExtents() : Ref<UsedExtents>();
        bool const anyGrows = i == lastIndex && newSizes && growLastPartition(volume.get(), start, size, newSizes);
        if (!runs) {
            countCut(start, start + size - 1);
            if (!addClipped(start, start + size - 1, 0))
                continue;
            logHex(LogLevel::Info, "Allocated sectors: ", size);
            continue;
        }
        if (!planVolume(*runs, start, anyGrows ? newSizes : nullptr))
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

    // The space after the last partition, moved to the end of each target that the
    // partition grows on.
    if (extents.count() == 0) {
        if (sourceBlocks > 0)
            addClipped(0, sourceBlocks - 1, 0);
    } else {
        BlockRange last = extents.get(0);
        for (uint32_t e = 1; e < extents.count(); ++e) {
            if (extents.get(e).first >= last.first)
                last = extents.get(e);
        }
        // A target whose last partition grew to its end has no room for it: the
        // space goes past that target's end, where nothing is written.
        HeapBuffer row(sizeof(uint32_t), targetCount(), HeapBuffer::Fill::zero);
        uint32_t* const deltas = reinterpret_cast<uint32_t*>(row.bytes());
        bool moved = false;
        bool anyKeeps = false;
        uint32_t const after = last.last + 1;
        for (uint32_t t = 0; deltas && t < targetCount(); ++t) {
            bool const covered = target(t).grownSize != 0 && after < target(t).blocks;
            deltas[t] = covered ? target(t).blocks - after : 0;
            moved = moved || covered;
            anyKeeps = anyKeeps || !covered;
        }
        if (last.last < 0xFFFFFFFFu && after < sourceBlocks && last.first < m_minBlocks && anyKeeps)
            addClipped(after, sourceBlocks - 1, moved ? rowOf(deltas) : 0);
    }
    return true;
}
