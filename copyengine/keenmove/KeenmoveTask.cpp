#include "copyengine/keenmove/KeenmoveTask.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/String.h"

Ref<CopyTask> KeenmoveTask::create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes, bool deferErrors,
                                   bool verify, bool overlapIo, bool resize, bool noSkip)
{
    // From here on every line of the engine in this process goes to this file.
    Log::instance()->setOutput(0, FileLog::out(String::create("keenmove.log"), true, logSizeLimit));
    if (!source || !target)
        return {};
    bool const grows = resize && target->blockCount() > source->blockCount();
    KeenmoveOptions const options { bufferBytes, deferErrors, verify, overlapIo, grows, noSkip };
    Ref<KeenmoveJob> job = KeenmoveJob::create(source, target, options);
    return Ref<CopyTask>(job);
}

bool KeenmoveTask::canResize(Ref<BlockDev> drive, uint64_t* minBlocks, uint64_t* maxBlocks)
{
    if (!drive)
        return false;
    Ref<BlockDev> device = drive;
    Ref<Disk> disk = KeenmoveJob::holdsOneVolume(*drive) ? Ref<Disk>()
                                                         : Disk::createEngineView(drive, String::create());
    if (disk && disk->partitionCount() > 0 && disk->partition(0)) {
        // Only extended entries: no partition to grow.
        Ref<Partition> last = disk->partition(disk->lastDataPartition());
        if (!last)
            return false;
        device = Ref<BlockDev>(last);
    }
    Ref<FsVolume> volume = probeFileSystem(GuardedBlockDev::create(device, false));
    if (!volume)
        return false;
    int32_t const type = volume->getType();
    uint64_t lowest = 0;
    uint64_t ceiling = 0;
    volume->getSizeLimits(&lowest, nullptr, &ceiling);
    if (minBlocks)
        *minBlocks = lowest;
    if (maxBlocks)
        *maxBlocks = ceiling;
    return type == 1 || type == 2 || type == 3;
}
