#pragma once

#include "copyengine/CopyTask.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The used-area copy of one source to several targets at once: the source is read
// once, and every target gets the blocks that the file systems use and everything
// outside the partitions, cut at its own end.
class COPYENGINE_API MultiKeenmoveTask {
public:
    // A task ready to start; the options are those of KeenmoveTask::create. resize
    // grows the last partition on each target larger than the source. No target is
    // given up for its write errors. Empty when a device is missing, the list is
    // empty or memory is short. Programs import it by its decorated name: its
    // arguments stay as they are.
    static Ref<CopyTask> create(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets, uint32_t bufferBytes,
                                bool deferErrors, bool verify, bool overlapIo, bool resize, bool noSkip);
};
