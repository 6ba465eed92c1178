#pragma once

#include "copyengine/sectorcopy/SectorCopyTask.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/Thd.h"

// The sector copy task that the copy setup makes and drives through CopyTask:
// start runs the job on a worker thread of its own.
class SectorCopyJob : public SectorCopyTask {
public:
    static constexpr uint32_t workerPriority = 8;

    // Empty when a device is missing or the task's semaphores cannot be had.
    static Ref<SectorCopyJob> create(Ref<BlockDev> source, Ref<BlockDev> target);

    ~SectorCopyJob() override;

    // Starts the worker; the job runs once, so a second start does nothing.
    void start() override;
    // Waits for the worker to return from the job: true when it did within the
    // time, false at once when no worker was started.
    bool waitForWorker(uint32_t milliseconds);

private:
    SectorCopyJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target);

    Ref<Thd> m_worker;
};
