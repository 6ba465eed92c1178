#include "copyengine/sectorcopy/SectorCopyJob.h"

SectorCopyJob::SectorCopyJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target)
    : SectorCopyTask(source, target)
{
}

SectorCopyJob::~SectorCopyJob() = default;

Ref<SectorCopyJob> SectorCopyJob::create(Ref<BlockDev> source, Ref<BlockDev> target)
{
    if (!source || !target)
        return {};
    Ref<SectorCopyJob> job(new SectorCopyJob(source, target));
    if (!job || !job->isComplete())
        return {};
    return job;
}

void SectorCopyJob::start()
{
    // Two workers on one pair of buffers would corrupt the copy.
    if (m_worker)
        return;
    m_worker = Thd::create(Ref<Exec>::upcast(Ref<SectorCopyJob>(this)), workerPriority);
    if (m_worker)
        m_worker->start();
}

bool SectorCopyJob::waitForWorker(uint32_t milliseconds)
{
    return m_worker && m_worker->wait(milliseconds);
}
