#pragma once

#include "copyengine/FsVolume.h"
#include "copyengine/UsedExtents.h"
#include "copyengine/image/BadRangeList.h"
#include "copyengine/keenmove/BlockRangeSet.h"
#include "copyengine/keenmove/KeenmoveTaskImpl.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

class AsyncBlockDev;
class Disk;

// The used-area copy of one source to one target. The worker plans the blocks
// that matter (the used runs of every file system, the gaps between partitions,
// the space after the last one), copies them chunk by chunk through two halves of
// transfer memory, copies again what failed (at once in smaller pieces, or with
// deferErrors in a retry pass after everything else), and with verify reads the
// planned blocks back from both sides and compares them.
class KeenmoveJob : public KeenmoveTaskImpl {
public:
    // Whether block 0 holds a FAT or NTFS boot sector, which makes the device one
    // volume rather than a partition table.
    static bool holdsOneVolume(BlockDev& device);
    // Empty when a device is missing or the task's semaphore cannot be had.
    static Ref<KeenmoveJob> create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes,
                                   bool deferErrors, bool verify, bool overlapIo, bool resize, bool skipUnused);

    ~KeenmoveJob() override;

    // The worker.
    void run() override;

    // Re-reads of a block that one side could not deliver during verification,
    // before it is given up and counted.
    static constexpr uint32_t verifyReadRetries = 3;

    // What the last run planned and deferred; read them after the task has ended.
    BlockRangeSet const& plannedRanges() const { return m_plan; }
    BadRangeList const& deferredRanges() const { return m_deferred; }
    uint32_t plannedBlocks() const { return m_planned; }

private:
    KeenmoveJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target, uint32_t bufferBytes, bool deferErrors,
                bool verify, bool overlapIo, bool resize, bool skipUnused);

    // State 0 to 1; false when the thread was cancelled on the way.
    bool makePlan();
    // A table with problems plans every partition whole and grows none.
    bool planPartitions(Disk& disk);
    bool planWholeSource();
    // Adds the runs of a volume that starts at block `start` of the source; false on
    // cancel. With shiftRuns the runs move by what the volume says for newSize.
    bool planVolume(UsedExtents& extents, uint32_t start, bool shiftRuns, uint64_t newSize);
    // Adds the range cut to the blocks both devices have; false when it lies wholly
    // beyond them.
    bool addClipped(uint32_t first, uint32_t last, uint32_t delta, uint32_t* added = nullptr);

    // The copy pass, then the retry pass when it left deferred areas.
    void copyPasses();
    // Each false when the thread was cancelled on the way.
    bool copyPass(AsyncBlockDev& reader, AsyncBlockDev& writer, uint32_t half);
    bool retryPass(uint32_t memoryBytes);
    // After the copy (and retry) pass: verify, grow or end.
    uint32_t stateAfterCopy() const;
    // Moves on to the next state, except that the end is left to the worker's end.
    void passEnded(uint32_t next);
    void verifyPass();

    // Growing the target's last partition belongs to a step of its own; until it is
    // there the copy stays as planned.
    void resizeLastPartition();

    bool m_resize;
    // The size the plan laid the last partition out for; 0 when it does not grow.
    uint64_t m_grownSize = 0;
    bool m_skipUnused;
    uint32_t m_minBlocks = 0;
    uint32_t m_planned = 0;
    BlockRangeSet m_plan;
    // Deferred areas; neighbours are joined only when they land at the same delta.
    BadRangeList m_deferred;
};
