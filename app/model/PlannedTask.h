#pragma once

#include "app/model/CopyPlan.h"
#include "copyengine/CopyTask.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/RestoreSettings.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/TList.h"

// What the copy set-up makes from its plan, shared by the application and the
// benchmarks' copies so that both run the same tasks.

// The settings of an image to create or to restore, named name.
Ref<BackupSettings> plannedBackupSettings(CopyPlan const& plan, Ref<String> const& name);
Ref<RestoreSettings> plannedRestoreSettings(CopyPlan const& plan, Ref<String> const& name);

// The drive or partition copy of the plan (sector, used-area or several-target
// used-area copy) from source to the targets; empty for an image plan or without
// memory.
Ref<CopyTask> plannedDriveCopy(CopyPlan const& plan, Ref<BlockDev> const& source,
                               Ref<TList<Ref<BlockDev>>> const& targets);
