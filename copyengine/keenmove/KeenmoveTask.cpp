#include "copyengine/keenmove/KeenmoveTask.h"

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "platform/oslogfile/FileLog.h"

namespace {

constexpr uint32_t logSizeLimit = 921600;

}

Ref<CopyTask> KeenmoveTask::create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes,
                                   bool deferErrors, bool verify, bool overlapIo, bool resize, bool noSkip)
{
    // From here on every line of the engine in this process goes to this file.
    Log::instance()->setOutput(0, FileLog::out(String::create("keenmove.log"), true, logSizeLimit));
    if (!source || !target)
        return {};
    bool const grows = resize && target->blockCount() > source->blockCount();
    Ref<KeenmoveJob> job = KeenmoveJob::create(source, target, bufferBytes, deferErrors, verify, overlapIo, grows,
                                               !noSkip);
    return Ref<CopyTask>(job);
}
