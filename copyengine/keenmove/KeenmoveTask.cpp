#include "copyengine/keenmove/KeenmoveTask.h"

#include "copyengine/keenmove/KeenmoveJob.h"

// The log file of the used-area copies ("keenmove.log") needs the platform's log
// file library, which is not there yet: until it is, the lines go where the log
// sends them (the debug output unless a caller chose otherwise).
Ref<CopyTask> KeenmoveTask::create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes,
                                   bool deferErrors, bool verify, bool overlapIo, bool resize, bool noSkip)
{
    if (!source || !target)
        return {};
    bool const grows = resize && target->blockCount() > source->blockCount();
    Ref<KeenmoveJob> job = KeenmoveJob::create(source, target, bufferBytes, deferErrors, verify, overlapIo, grows,
                                               !noSkip);
    return Ref<CopyTask>(job);
}
