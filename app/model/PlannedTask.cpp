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

Ref<CopyTask> plannedDriveCopy(CopyPlan const& plan, Ref<BlockDev> const& source,
                               Ref<TList<Ref<BlockDev>>> const& targets)
{
    if (!targets || targets->count() == 0)
        return Ref<CopyTask>();
    switch (plan.kind) {
    case CopyTaskKind::keenmove:
        return KeenmoveTask::create(source, targets->get(0), plan.bufferBytes, plan.deferErrors, plan.verify,
                                    plan.overlapIo, plan.resize, plan.noSkip);
    case CopyTaskKind::multiKeenmove:
        return MultiKeenmoveTask::create(source, targets, plan.bufferBytes, plan.deferErrors, plan.verify,
                                         plan.overlapIo, plan.resize, plan.noSkip);
    case CopyTaskKind::createImage:
    case CopyTaskKind::restoreImage:
        return Ref<CopyTask>();
    default: {
        Ref<SectorCopyJob> job = SectorCopyJob::create(source, targets->get(0));
        if (!job)
            return Ref<CopyTask>();
        // No plain repeats of a failed unit; the last two are the copy setup's
        // two further options.
        job->configure(SectorCopyMode(plan.rushMode), 0, plan.deferErrors, plan.verify, plan.bufferBytes,
                       plan.unitSectors, plan.contiguousWrite, plan.contiguousMemory);
        return Ref<CopyTask>(job);
    }
    }
}
