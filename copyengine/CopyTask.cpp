#include "copyengine/CopyTask.h"

CopyTask::~CopyTask() = default;

uint32_t CopyTask::getBlocksNotCopied()
{
    return 0;
}

uint32_t CopyTask::getGrowthDeclined()
{
    return GrowthDeclined::none;
}

bool CopyTask::isTargetTouched()
{
    return true;
}
