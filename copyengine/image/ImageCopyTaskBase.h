#pragma once

#include "copyengine/CopyTask.h"
#include "copyengine/CopyengineApi.h"
#include "runtime/Exec.h"
#include "runtime/Mon.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

#include <atomic>
#include <cstdint>

// What the image tasks share: the worker thread, the pause handshake, the
// throttle, the progress counters and one set of counters per target. The
// subclass's worker body sets the states; see getStatus for their codes.
class COPYENGINE_API ImageCopyTaskBase : public CopyTask, public Exec {
public:
    enum State : uint32_t { SettingUp = 0, CopyPass = 1, RetryPass = 2, VerifyPass = 3, Ended = 4 };

    ~ImageCopyTaskBase() override;

    // Once only: a later call does nothing.
    void start() override;
    void pause() override;
    // Only a paused task with a worker.
    void resume() override;
    // Only a paused task with a worker: its thread is cancelled and leaves its
    // pass at the next checkpoint.
    void cancel() override;
    void setThrottle(uint32_t sleepMs, uint32_t everyChunks) override;
    uint32_t getTimeSpent() override;
    uint32_t getTotalBlocks() override;
    uint32_t getBlocksDone() override;
    uint32_t getStatus() override;
    bool isFinished() override;
    uint32_t getReadErrors() override;
    uint32_t getWriteErrors(uint32_t target) override;
    uint32_t getTotalWriteErrors() override;
    uint32_t getVerifyErrors(uint32_t target) override;
    uint32_t getTotalVerifyErrors() override;
    uint32_t getVerifyReadErrors(uint32_t target) override;
    uint32_t getTotalVerifyReadErrors() override;
    void wake() override;
    bool getVerify() override;
    void setVerify(bool verify) override;
    uint32_t getBufferBytes() override;
    uint32_t getBufferBlocks() override;
    bool isVerified() override;
    bool isCopyDone() override;
    // The first non-zero code in target order.
    uint32_t getErrorCode() override;
    bool isTargetTouched() override;

    KORVANE_REFCOUNT_OVERRIDES();

protected:
    struct TargetCounters {
        std::atomic<uint32_t> writeErrors { 0 };
        std::atomic<uint32_t> verifyErrors { 0 };
        std::atomic<uint32_t> verifyReadErrors { 0 };
        std::atomic<uint32_t> errorCode { 0 };
    };

    explicit ImageCopyTaskBase(uint32_t targetCount);

    // After each chunk of a pass: throttles, waits while paused; true when the
    // pass is to stop (the worker was cancelled).
    bool checkpoint();

    uint32_t targetCount() const { return m_targetCount; }
    // Null beyond the targets.
    TargetCounters* target(uint32_t index) const { return index < m_targetCount ? &m_targets[index] : nullptr; }
    // The worker, for a cancel of the subclass's own.
    Ref<Thd> worker();
    // Before a write to a target is submitted.
    void markTargetTouched() { m_targetTouched.store(true); }

    std::atomic<uint32_t> m_state { SettingUp };
    std::atomic<bool> m_running { false };
    std::atomic<uint32_t> m_chunkCounter { 0 };
    std::atomic<uint32_t> m_bufferBlocks { 1 };
    std::atomic<uint32_t> m_totalBlocks { 0 };
    std::atomic<uint32_t> m_blocksDone { 0 };
    std::atomic<uint32_t> m_readErrors { 0 };
    std::atomic<bool> m_copyDone { false };
    std::atomic<bool> m_targetTouched { false };

private:
    using Field = std::atomic<uint32_t> TargetCounters::*;
    // One target's counter (0 beyond the targets), and the sum over all.
    uint32_t counter(uint32_t index, Field field) const;
    uint32_t sum(Field field) const;

    Ref<Sem> m_pauseSem;
    Ref<Mon> m_workerLock;
    Ref<Thd> m_worker;
    bool m_started = false; // under m_workerLock; a task runs one worker only
    std::atomic<uint32_t> m_throttleSleepMs { 0 };
    std::atomic<uint32_t> m_throttleEvery { 0xFFFFFFFF };
    uint32_t m_targetCount;
    TargetCounters* m_targets;
};
