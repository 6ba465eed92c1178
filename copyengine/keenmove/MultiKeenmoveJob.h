#pragma once

#include "copyengine/SettingsErrorHandler.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <atomic>
#include <cstdint>

// The used-area copy of one source to several targets: the source is read once
// per chunk and the chunk goes to every target. A target whose write errors (or
// verify read errors) reach the write error limit is given up; the others go on.
// Block devices of its targets report failures of their own storage through its
// settings error handler.
class MultiKeenmoveJob : public KeenmoveJob {
public:
    // Empty when a device is missing, the list is empty or memory is short. With
    // externalMemory the passes transfer through it instead of memory of their own.
    static Ref<MultiKeenmoveJob> create(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets,
                                        KeenmoveOptions const& options, uint32_t writeErrorLimit,
                                        Ref<PMem> externalMemory);

    ~MultiKeenmoveJob() override;

    uint32_t blocksWritten(uint32_t target) override;
    // The block after the last one of the target's most recent completed write.
    uint32_t writtenEnd(uint32_t target) override;
    bool hasTargetFailed(uint32_t target) override;

    // The growing of the last partitions reports no status of its own.
    uint32_t getStatus() override;
    // The last code reported through onSettingsError.
    uint32_t getErrorCode() override;

    // A negative code pauses and cancels the task (false); a positive one pauses it
    // and waits: true when the user resumes, false when the task is cancelled.
    bool onSettingsError(int32_t code);
    // The handler that passes the devices' reports to onSettingsError; it lives as
    // long as the job and answers false once the job is gone.
    Ref<SettingsErrorHandler> settingsErrorHandler() const { return m_errorHandler; }

protected:
    char const* workerName() const override;

private:
    MultiKeenmoveJob(Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets,
                     KeenmoveOptions const& options, Rules const& rules);

    class ErrorHandler;

    std::atomic<uint32_t> m_lastErrorCode { 0 };
    Ref<SettingsErrorHandler> m_errorHandler;
};
