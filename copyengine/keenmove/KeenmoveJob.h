#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/FsVolume.h"
#include "copyengine/UsedExtents.h"
#include "copyengine/keenmove/BlockRangeSet.h"
#include "copyengine/keenmove/KeenmoveTaskImpl.h"
#include "copyengine/keenmove/TargetDeltas.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <atomic>
#include <cstdint>

class AsyncBlockDev;
class Disk;

// The used-area copy of one source to one or several targets. The worker plans
// the blocks that matter (the used runs of every file system, the gaps between
// partitions, the space after the last one), reads them chunk by chunk through
// transfer memory and writes each chunk to every target: through two writers per
// target and three buffers, so that two writes of a target are under way while
// the next chunk is read, or through one writer and two halves. It copies again
// what failed (at once in smaller pieces, or with deferErrors in a retry pass
// after everything else), with verify reads the planned blocks back from the
// source and every target and compares them, and with resize grows the last
// partition of every target larger than the source. Each target has its own
// writer, counters and offsets; a target whose errors reach the write error limit
// is given up while the others go on.
class KeenmoveJob : public KeenmoveTaskImpl {
public:
    // The write error limit that gives no target up.
    static constexpr uint32_t noWriteErrorLimit = 0xFFFFFFFFu;

    // Whether block 0 holds a FAT or NTFS boot sector, which makes the device one
    // volume rather than a partition table.
    static bool holdsOneVolume(BlockDev& device);
    // The copy to one target, with the options as given (KeenmoveTask::create
    // keeps resize only for a larger target). Empty when a device is missing or
    // the task's semaphore cannot be had.
    static Ref<KeenmoveJob> create(Ref<BlockDev> source, Ref<BlockDev> target, KeenmoveOptions const& options);

    ~KeenmoveJob() override;

    // The worker.
    void run() override;

    // Per target; an index beyond the targets answers 0. Verify errors count the
    // blocks that differ and those a side could not deliver.
    uint32_t getWriteErrors(uint32_t target) override;
    uint32_t getTotalWriteErrors() override;
    uint32_t getVerifyErrors(uint32_t target) override;
    uint32_t getTotalVerifyErrors() override;
    uint32_t getVerifyReadErrors(uint32_t target) override;
    uint32_t getTotalVerifyReadErrors() override;
    // Decided by the plan: the last partition grows on a larger target only
    // where LastPartitionGrowth's rule lets it.
    uint32_t getGrowthDeclined() override;

    // Re-reads of a block that one side could not deliver during verification,
    // before it is given up and counted.
    static constexpr uint32_t verifyReadRetries = 3;

    // What the last run planned and deferred; read them after the task has ended.
    // The ranges' deltas and the deferred ranges' tags are rows of targetDeltas().
    BlockRangeSet const& plannedRanges() const { return m_plan; }
    BadRangeList const& deferredRanges() const { return m_deferred; }
    TargetDeltas const& targetDeltas() const { return m_deltas; }
    uint32_t plannedBlocks() const { return m_planned; }
    uint32_t targetCount() const { return m_targets ? m_targets->count() : 0; }

    // Told once on the worker when the passes are over (cancelled or not), before
    // the task shows itself finished, so that what it records is in place for a
    // caller that sees the end.
    class EndHandler : public Object {
    public:
        virtual void onPassesEnded(KeenmoveJob& job) = 0;
    };
    // Set before the start.
    void setEndHandler(Ref<EndHandler> handler) { m_endHandler = handler; }
    // Told on the worker of every chunk the copy pass has read, before it goes to
    // the targets: its first source block, its blocks, their bytes, and whether it
    // is the pass's last. A non-zero answer (a fatal code, bit 31) stops the copy
    // there: the chunk is not written, and the task ends with that code, its copy
    // not done.
    class ReadHandler : public Object {
    public:
        virtual uint32_t onChunkRead(KeenmoveJob& job, uint32_t start, uint32_t count, uint8_t const* bytes, bool last)
            = 0;
    };
    // Set before the start.
    void setReadHandler(Ref<ReadHandler> handler) { m_readHandler = handler; }
    // Two writers per target in the copy pass, for targets that take requests side
    // by side (drives); the copy to one target has them from the start. Set before
    // the start.
    void useTwoWritersPerTarget() { m_rules.twoWriters = true; }

protected:
    // What the task to several targets sets otherwise. That task also counts a
    // short write by the blocks missing (not by its whole chunk), takes flagged
    // memory for the copy pass and at most 3 MiB for the verify pass, keeps its
    // buffer size after the copy, and logs its targets instead of the copied blocks.
    // One writer per target unless twoWriters (the drives' copies; the image tasks'
    // targets may be files that take one request at a time).
    struct Rules {
        bool severalTargets = false;
        // A target whose write errors or verify read errors reach it is given up.
        uint32_t writeErrorLimit = noWriteErrorLimit;
        // Used instead of memory of the job's own when not empty.
        Ref<PMem> externalMemory;
        bool twoWriters = false;
    };

    KeenmoveJob(Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets, KeenmoveOptions const& options,
                Rules const& rules);
    // Whether the constructor got everything it needs.
    bool isReady() const;

    bool targetGivenUp(uint32_t target) const;
    uint32_t targetBlocksWritten(uint32_t target) const;
    uint32_t targetWrittenEnd(uint32_t target) const;

private:
    // Writers per target in the copy pass.
    static constexpr uint32_t maxWriters = 2;

    struct Target : Object {
        Ref<BlockDev> device;
        uint32_t blocks = 0;
        // Polled by the caller.
        std::atomic<uint32_t> writeErrors { 0 };
        std::atomic<uint32_t> verifyErrors { 0 }; // blocks that differ
        std::atomic<uint32_t> verifyReadErrors { 0 };
        std::atomic<uint32_t> writtenEnd { 0 };
        std::atomic<uint32_t> blocksWritten { 0 };
        // Used blocks of the source the plan found past this target's end.
        uint32_t blocksCut = 0;
        // The size the plan laid the last partition out for; 0 when it does not grow.
        uint64_t grownSize = 0;
        // The worker's, within a pass: blocks of the transfer in flight (verify), and
        // of the write in flight on each writer (copy).
        uint32_t pending = 0;
        uint32_t writing[maxWriters] = {};
        bool failureCounted = false;
    };

    Target& target(uint32_t index) const { return *m_targets->get(index); }
    uint32_t writersPerTarget() const { return m_rules.twoWriters ? maxWriters : 1; }
    uint32_t sumOverTargets(uint32_t (KeenmoveJob::*count)(uint32_t));
    bool grows(Target const& target) const;
    void addWriteErrors(Target& target, uint32_t blocks);
    // Blocks of a transfer of count blocks at source block start that lie on the
    // target, placed by that row of deltas.
    uint32_t onTarget(uint32_t index, uint32_t start, uint32_t count, uint32_t row) const;
    void logTargets(uint32_t sourceBlocks);
    void detachAll();

    // State 0 to 1; false when the thread was cancelled on the way or the copy
    // was refused.
    bool makePlan();
    // 0 when every file system of the source (the partitions of its table when
    // disk is given) fits each target where the copy puts it; otherwise, logged,
    // the code of the refusal: FileSystemPastSource when the file system does not
    // fit the source either, else FileSystemTooLarge.
    uint32_t fileSystemsFit(Disk* disk);
    // A table with problems plans every partition whole and grows none.
    bool planPartitions(Disk& disk);
    bool planWholeSource();
    // Some target is larger than the source and growth was asked for.
    bool growthAsked() const;
    // Records why growth is declined (none: nothing changes): nothing grows then,
    // and the copy is the same-size copy.
    void declineGrowth(uint32_t why);
    // The new size of the last data partition (at start, size blocks) on each
    // target that grows, 0 elsewhere, in newSizes; the file system opened on it
    // (null when none was) must grow to each, else growth is declined. Whether
    // any target grows.
    bool growLastPartition(FsVolume* volume, uint32_t start, uint32_t size, uint64_t* newSizes);
    // Adds the runs of a volume that starts at block `start` of the source; false on
    // cancel. The runs move on each target that grows to its size in newSizes.
    bool planVolume(UsedExtents& extents, uint32_t start, uint64_t const* newSizes);
    // Adds the range cut to the blocks the source and the largest target have;
    // false when it lies wholly beyond them.
    bool addClipped(uint32_t first, uint32_t last, uint32_t row, uint32_t* added = nullptr);
    // Counts the blocks of a used source range that lie past each target's end.
    void countCut(uint32_t first, uint32_t last);
    // The row of these deltas; row 0 when memory is short.
    uint32_t rowOf(uint32_t const* deltas);

    // The copy pass, then the retry pass when it left deferred areas.
    void copyPasses();
    // Each false when the thread was cancelled on the way. The devices are each
    // target's writers in order; the worker reads the source itself.
    bool copyPass(TList<Ref<AsyncBlockDev>>& devices, uint32_t bufferBytes, uint32_t writers);
    bool retryPass(uint32_t memoryBytes);
    // The steps of the copy pass: the counters from 0, one chunk read and handed
    // to the writers, a read that fell short, one target's write of the chunk, the
    // collection of a chunk's writes (and of every one before a chunk), and the
    // state the pass ends in.
    struct CopyRun;
    void resetCopyCounters();
    // False when the read handler stopped the copy.
    bool copyChunk(CopyRun& pass, BlockRange const& range, uint32_t start, uint32_t n, bool last);
    void readFellShort(BlockRange const& range, uint32_t start, uint32_t n, uint32_t got, uint32_t offset,
                       uint32_t blockSize);
    void submitChunkWrite(CopyRun& pass, uint32_t t, BlockRange const& range, uint32_t start, uint32_t n,
                          uint32_t offset);
    void collectWrites(CopyRun& pass, uint32_t number, bool retry);
    void collectWritesBefore(CopyRun& pass, uint32_t end, bool retry);
    void endCopyPass(bool noTargetLeft);
    // After the copy (and retry) pass: verify, grow or end.
    uint32_t stateAfterCopy() const;
    uint32_t stateAfterVerify() const;
    bool anyTargetLeft() const;
    // Moves on to the next state, except that the end is left to the worker's end.
    void passEnded(uint32_t next);
    // Reads the planned blocks back from the source and every target and compares
    // them.
    void verifyPass();
    // The steps of the verify pass: its memory (parts of it, split between the
    // sides), the counters from 0, the plan's ranges and one of them, the
    // collection of a chunk's reads, a side that fell short (the blocks missing
    // count; a block read again too often is given up), the reads of the next
    // chunk, and the comparison of the blocks every side delivered. Each bool is
    // false when the thread was cancelled on the way.
    struct VerifyRun;
    Ref<PMem> verifyMemory(uint32_t parts);
    void resetVerifyCounters();
    bool verifyRanges(TList<Ref<AsyncBlockDev>>& devices, uint8_t* bytes, uint32_t part);
    bool verifyRange(VerifyRun& pass, BlockRange const& range);
    void collectReads(VerifyRun& pass);
    // Answers the blocks given up.
    uint32_t readsFellShort(VerifyRun& pass);
    void countMissingBlocks(VerifyRun& pass);
    void giveUpBlock(VerifyRun& pass);
    void submitVerifyReads(VerifyRun& pass, BlockRange const& range, uint32_t start, uint32_t n);
    void compareChunk(VerifyRun const& pass, uint32_t offset);
    void logSummary();

    // Grows the last partition of a target larger than the source, and its file
    // system, to the size the plan laid it out for.
    void resizeLastPartition(Target& target);

    Rules m_rules;
    Ref<EndHandler> m_endHandler;
    Ref<ReadHandler> m_readHandler;
    Ref<TList<Ref<Target>>> m_targets;
    bool m_resize;
    std::atomic<uint32_t> m_growthDeclined { 0 };
    bool m_skipUnused;
    uint32_t m_minBlocks = 0;
    uint32_t m_planned = 0;
    BlockRangeSet m_plan;
    TargetDeltas m_deltas;
    // Deferred areas; neighbours are joined only when they land at the same deltas.
    BadRangeList m_deferred;
};
