#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/PoolJob.h"
#include "copyengine/image/BlockBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDigest.h"

// Feeds a stream's bytes to its block reader until the reader's sink (emptied
// first) is full, or the stream ends: its bytes run out, the reader saw the end
// mark or stopped at damaged bytes (then `ended`). The owner keeps the three
// objects alive while the job runs. The bytes the reader takes go into digest.
class COPYENGINE_API StreamDecodeJob final : public PoolJob {
public:
    ImageStreamReader* input = nullptr;
    BlockStreamReader* reader = nullptr;
    BlockBuffer* sink = nullptr;
    bool ended = false;
    StreamDigest digest;

protected:
    void work() override;
};
