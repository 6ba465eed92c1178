#include "copyengine/keenmove/MultiKeenmoveTask.h"

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/MultiKeenmoveJob.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/String.h"

Ref<CopyTask> MultiKeenmoveTask::create(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets, uint32_t bufferBytes,
                                        bool deferErrors, bool verify, bool overlapIo, bool resize, bool noSkip)
{
    // From here on every line of the engine in this process goes to this file.
    Log::instance()->setOutput(0, FileLog::out(String::create("keenmove.log"), true, KeenmoveTask::logSizeLimit));
    KeenmoveOptions const options { bufferBytes, deferErrors, verify, overlapIo, resize, noSkip };
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targets, options, KeenmoveJob::noWriteErrorLimit,
                                                         Ref<PMem>());
    if (job)
        job->useTwoWritersPerTarget();
    return Ref<CopyTask>(job);
}
