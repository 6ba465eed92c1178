#pragma once

#include "copyengine/CopyTaskBase.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Mon.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

#include <atomic>
#include <cstdint>

// The base of the used-area copy tasks: the worker thread and its control (start,
// pause, resume, cancel, the throttle rule), the states, the transfer memory and
// the split transfer of a failed chunk; the counters and their getters are
// CopyTaskBase's. The concrete job supplies Exec::run.
//
// Internal states: 0 created or planning, 1 copy pass, 2 retry pass over deferred
// areas, 3 counts as ended, 4 verify pass, 5 growing of the last partition
// follows, 6 ended.
class KeenmoveTaskImpl : public CopyTaskBase {
public:
    enum State : uint32_t {
        Planning = 0,
        CopyPass = 1,
        RetryPass = 2,
        EndedUnused = 3,
        VerifyPass = 4,
        ResizeFollows = 5,
        Ended = 6,
    };

    static constexpr uint32_t granularity = 4096;
    static constexpr uint32_t workerPriority = 12;
    static constexpr uint32_t workerStackBytes = 0x10000;
    static constexpr uint32_t pauseWaitMs = 250;

    ~KeenmoveTaskImpl() override;

    // Per-target answers of the several-target task; one target answers the blocks
    // done and never fails.
    virtual uint32_t blocksWritten(uint32_t target);
    virtual uint32_t writtenEnd(uint32_t target);
    virtual bool hasTargetFailed(uint32_t target);

    // CopyTask.
    void start() override;
    void pause() override;
    void resume() override;
    void cancel() override;
    uint32_t getStatus() override;
    bool isFinished() override;
    bool isVerified() override;
    bool isCopyDone() override;

    // Transfer memory of startSize bytes, or less in steps down to minSize; empty
    // when none can be had. Logs the size it got.
    Ref<PMem> allocBuffers(uint32_t startSize, uint32_t minSize, uint32_t step, bool flag);
    // Transfers count blocks at byteOffset of the transfer memory (reads at start,
    // writes at start + delta). A transfer that falls short is split: the upper
    // half first, then the lower, each again with one level less; at the last level
    // block by block. A block that cannot be read is set to zeros in the memory, so
    // that no stale bytes reach a target. Answers the blocks done.
    uint32_t transferSplit(BlockDev& device, uint32_t start, uint32_t count, uint32_t delta, uint32_t byteOffset,
                           uint32_t levels, bool isWrite);

    uint32_t state() const { return m_state.load(); }

protected:
    KeenmoveTaskImpl(Ref<BlockDev> const& source, Ref<BlockDev> const& target, KeenmoveOptions const& options);
    // The name of the worker thread.
    virtual char const* workerName() const;
    // Whether the semaphore and the lock were made.
    bool isComplete() const { return m_pauseSem && m_workerLock; }

    // Before each chunk: waits while the task is paused. False when the worker's
    // thread has been cancelled and the pass must stop.
    bool waitWhilePaused();
    // The same wait on any other thread (a device reporting a failure of its own):
    // false when the task's worker has been cancelled or has ended.
    bool waitForResume();
    // Counts a chunk and sleeps when the throttle says so.
    void throttleChunk();
    // The last step of the worker: the devices lose their transfer memory, the
    // worker lets go of its thread and the task has ended.
    void endWorker();

    void setState(uint32_t state) { m_state.store(state); }
    // The memory that transferSplit works in.
    void useTransferMemory(Ref<PMem> const& memory) { m_transferMemory = memory; }
    uint8_t* transferBytes(uint32_t offset) { return m_transferMemory->address(offset); }

    bool m_deferErrors;
    bool m_overlapIo;
    uint32_t m_requestedBufferBytes;

private:
    Ref<Sem> m_pauseSem;
    // Guards the worker reference, which the caller's cancel and the ending worker
    // both drop.
    Ref<Mon> m_workerLock;
    Ref<Thd> m_worker;
    std::atomic<bool> m_running { false };
    std::atomic<uint32_t> m_state { Planning };
    uint32_t m_throttleCounter = 0;
    Ref<PMem> m_transferMemory;
};
