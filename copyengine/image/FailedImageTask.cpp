/*
 * A task that carries an error code and does no work.
 */
#include "copyengine/image/FailedImageTask.h"

FailedImageTask::FailedImageTask(uint32_t code)
    : ImageCopyTaskBase(1)
    , m_code(code)
{
    // Set at construction because neither start nor run changes the state later.
    m_state.store(Ended);
}

FailedImageTask::~FailedImageTask() = default;

Ref<CopyTask> FailedImageTask::create(uint32_t code)
{
    return Ref<CopyTask>(new FailedImageTask(code));
}

void FailedImageTask::start()
{
}

uint32_t FailedImageTask::getErrorCode()
{
    return m_code;
}

void FailedImageTask::run()
{
}
