#include "app/model/PlannedTask.h"

#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/MultiKeenmoveTask.h"
#include "copyengine/sectorcopy/SectorCopyJob.h"

Ref<BackupSettings> plannedBackupSettings(CopyPlan const& plan, Ref<String> const& name)
{
    Ref<BackupSettings> settings = BackupSettings::create();
    if (!settings)
        return Ref<BackupSettings>();
    settings->setName(name);
    settings->setVerify(plan.verify);
    settings->setDeferErrors(plan.deferErrors);
    settings->setPlainImage(plan.plainImage);
    settings->setUsedOnly(plan.usedOnly);
    settings->setOverlapIo(plan.overlapIo);
    settings->setBufferBytes(plan.bufferBytes);
    return settings;
}

Ref<RestoreSettings> plannedRestoreSettings(CopyPlan const& plan, Ref<String> const& name)
{
    Ref<RestoreSettings> settings = RestoreSettings::create();
    if (!settings)
        return Ref<RestoreSettings>();
    settings->setName(name);
    settings->setVerify(plan.verify);
    settings->setOverlapIo(plan.overlapIo);
    settings->setResize(plan.resize);
    settings->setBufferBytes(plan.bufferBytes);
    return settings;
}

namespace {

SectorCopyTask::Options sectorCopyOptions(CopyPlan const& plan)
{
    SectorCopyTask::Options options;
    options.mode = SectorCopyMode(plan.rushMode);
    options.retries = 0;
    options.carefetch = plan.deferErrors;
    options.verify = plan.verify;
    options.bufferBytes = plan.bufferBytes;
    options.unitBlocks = plan.unitSectors;
    options.contiguous = plan.contiguousWrite;
    options.pmemFlag = plan.contiguousMemory;
    return options;
}

}

Ref<CopyTask> plannedDriveCopy(CopyPlan const& plan, Ref<BlockDev> const& source,
                               Ref<TList<Ref<BlockDev>>> const& targets)
{
    if (!targets || targets->count() == 0)
        return Ref<CopyTask>();
    switch (plan.kind) {
    case CopyTaskKind::keenmove:
        return KeenmoveTask::create(source, targets->get(0), plan);
    case CopyTaskKind::multiKeenmove:
        return MultiKeenmoveTask::create(source, targets, plan);
    case CopyTaskKind::createImage:
    case CopyTaskKind::restoreImage:
        return Ref<CopyTask>();
    default: {
        Ref<SectorCopyJob> job = SectorCopyJob::create(source, targets->get(0));
        if (!job)
            return Ref<CopyTask>();
        job->configure(sectorCopyOptions(plan));
        return Ref<CopyTask>(job);
    }
    }
}
