#include "copyengine/keenmove/MultiKeenmoveJob.h"

#include "copyengine/LogLines.h"
#include "runtime/WeakRef.h"

// A handler of its own rather than a base of the job: the job already reaches
// Object through its CopyTask and Exec faces.
class MultiKeenmoveJob::ErrorHandler : public SettingsErrorHandler {
public:
    explicit ErrorHandler(Ref<MultiKeenmoveJob> const& job)
        : m_job(job)
    {
    }

    bool onSettingsError(int32_t code) override
    {
        Ref<MultiKeenmoveJob> const job = m_job.lock();
        return job && job->onSettingsError(code);
    }

private:
    WeakRef<MultiKeenmoveJob> m_job;
};

MultiKeenmoveJob::MultiKeenmoveJob(Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets,
                                   KeenmoveOptions const& options, Rules const& rules)
    : KeenmoveJob(source, targets, options, rules)
{
}

MultiKeenmoveJob::~MultiKeenmoveJob() = default;

Ref<MultiKeenmoveJob> MultiKeenmoveJob::create(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets,
                                               KeenmoveOptions const& options, uint32_t writeErrorLimit,
                                               Ref<PMem> externalMemory)
{
    if (!source || !targets || targets->count() == 0)
        return {};
    Rules rules;
    rules.severalTargets = true;
    rules.writeErrorLimit = writeErrorLimit;
    rules.externalMemory = externalMemory;
    Ref<MultiKeenmoveJob> job(new MultiKeenmoveJob(source, targets, options, rules));
    if (!job || !job->isReady())
        return {};
    job->m_errorHandler = Ref<SettingsErrorHandler>(new ErrorHandler(job));
    if (!job->m_errorHandler)
        return {};
    return job;
}

char const* MultiKeenmoveJob::workerName() const
{
    return "MultiKeenmoveTaskImpl::start";
}

uint32_t MultiKeenmoveJob::blocksWritten(uint32_t target)
{
    return targetBlocksWritten(target);
}

uint32_t MultiKeenmoveJob::writtenEnd(uint32_t target)
{
    return targetWrittenEnd(target);
}

bool MultiKeenmoveJob::hasTargetFailed(uint32_t target)
{
    return targetGivenUp(target);
}

uint32_t MultiKeenmoveJob::getStatus()
{
    return state() == ResizeFollows ? CopyStatus::Done : KeenmoveJob::getStatus();
}

uint32_t MultiKeenmoveJob::getErrorCode()
{
    uint32_t const code = m_lastErrorCode.load();
    return code != 0 ? code : KeenmoveJob::getErrorCode();
}

bool MultiKeenmoveJob::onSettingsError(int32_t code)
{
    if (code == 0) {
        m_lastErrorCode.store(0);
        return true;
    }
    // Paused before the code shows: a resume that answers the code finds the
    // task paused and is never lost.
    pause();
    m_lastErrorCode.store(uint32_t(code));
    if (code < 0) {
        logHex(LogLevel::Error, "Settings fatal error ", uint32_t(code));
        cancel();
        return false;
    }
    logHex(LogLevel::Warning, "Settings recoverable error ", uint32_t(code));
    return waitForResume();
}
