#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageCopyTaskBase.h"
#include "runtime/Ref.h"

#include <cstdint>

// What an image function returns when it refuses: a task that is finished from
// the start and answers its ImageError code, so a caller that polls for the end
// sees it at once and reads the reason.
class COPYENGINE_API FailedImageTask : public ImageCopyTaskBase {
public:
    static Ref<CopyTask> create(uint32_t code);

    ~FailedImageTask() override;

    // Starts no worker: there is nothing to do.
    void start() override;
    uint32_t getErrorCode() override;
    void run() override;

private:
    explicit FailedImageTask(uint32_t code);

    uint32_t m_code;
};
