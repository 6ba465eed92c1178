#include "copyengine/CopyTask.h"

CopyTask::~CopyTask() = default;

uint32_t CopyTask::getBlocksNotCopied()
{
    return 0;
}
