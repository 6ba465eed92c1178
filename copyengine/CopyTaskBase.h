#pragma once

#include "copyengine/CopyTask.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"

#include <atomic>
#include <cstdint>

// What the used-area copy tasks and the application's sector copy task share: the
// source and target, the counters that the caller polls with their getters, the
// verify option, the throttle values, and one set of counts for the CopyTask and
// Exec faces. Each task keeps its own worker control (start, pause, resume,
// cancel, see CopyTask), its states and status, and the rule by which it throttles.
// The answers here are those of the copy engine's one-target tasks; a task that
// answers otherwise overrides them. (The image tasks have a base of their own.)
class CopyTaskBase : public CopyTask, public Exec {
public:
    ~CopyTaskBase() override;

    void setThrottle(uint32_t sleepMs, uint32_t everyChunks) override;
    // 0.
    uint32_t getTimeSpent() override;
    uint32_t getTotalBlocks() override;
    uint32_t getBlocksDone() override;
    uint32_t getReadErrors() override;
    // Per target: target 0 answers the count, every other target 0.
    uint32_t getWriteErrors(uint32_t target) override;
    uint32_t getTotalWriteErrors() override;
    uint32_t getVerifyErrors(uint32_t target) override;
    uint32_t getTotalVerifyErrors() override;
    uint32_t getVerifyReadErrors(uint32_t target) override;
    uint32_t getTotalVerifyReadErrors() override;
    // Nothing.
    void wake() override;
    bool getVerify() override;
    // Nothing: the option is fixed when the task is made.
    void setVerify(bool verify) override;
    uint32_t getBufferBytes() override;
    // The buffer size in blocks of the source.
    uint32_t getBufferBlocks() override;
    // The code of a refusal; else 0, or CopyError::TargetTooSmall once the task
    // has reported blocks not copied.
    uint32_t getErrorCode() override;
    uint32_t getBlocksNotCopied() override;
    bool isTargetTouched() override;

    // The CopyTask and Exec faces each carry an Object; the counts of the CopyTask
    // face are the task's, whichever face a Ref holds.
    KORVANE_REFCOUNT_OVERRIDES();

    // The status (CopyStatus) a copy task shows in a state of its own, from its
    // table of statuses by state; Done for a state past the table.
    template <uint32_t stateCount> static uint32_t statusOf(uint32_t state, uint32_t const (&statusByState)[stateCount])
    {
        return state < stateCount ? statusByState[state] : CopyStatus::Done;
    }

protected:
    CopyTaskBase(Ref<BlockDev> const& source, Ref<BlockDev> const& target, bool verify);

    // The values of the last setThrottle (0 until then).
    uint32_t throttleSleepMs() const { return m_throttleSleepMs.load(); }
    uint32_t throttleEvery() const { return m_throttleEvery.load(); }
    // At the end of a copy that left blocks of the source out for want of room on
    // the target (nothing when blocks is 0).
    void reportNotCopied(uint32_t blocks);
    // The task will not copy (before its first write), or copies no further, for
    // the reason the code (fatal, bit 31) gives: its copy is not done.
    void refuse(uint32_t code);
    bool refused() const { return m_refusal.load() != 0; }
    // Before a write to a target is submitted.
    void markTargetTouched() { m_targetTouched.store(true); }

    Ref<BlockDev> m_source;
    Ref<BlockDev> m_target;
    std::atomic<bool> m_verify;
    // Blocks of the current pass, those done, and the error counts; all blocks.
    std::atomic<uint32_t> m_total { 0 };
    std::atomic<uint32_t> m_blocksDone { 0 };
    std::atomic<uint32_t> m_readErrors { 0 };
    std::atomic<uint32_t> m_writeErrors { 0 };
    std::atomic<uint32_t> m_verifyErrors { 0 };
    std::atomic<uint32_t> m_verifyReadErrors { 0 };
    // Bytes of one transfer buffer.
    std::atomic<uint32_t> m_bufferBytes { 0 };

private:
    std::atomic<uint32_t> m_blocksNotCopied { 0 };
    std::atomic<uint32_t> m_refusal { 0 };
    std::atomic<bool> m_targetTouched { false };
    std::atomic<uint32_t> m_throttleSleepMs { 0 };
    std::atomic<uint32_t> m_throttleEvery { 0 };
};
