#pragma once

#include "copyengine/CopyTask.h"
#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// How a used-area copy runs, as the factories below take it apart: bufferBytes
// (at least 4096) is the size of one transfer buffer; deferErrors copies failed
// areas again after everything else instead of at once; verify reads the copy
// back; overlapIo reads the next chunk while the previous one is written; resize
// grows the last partition; noSkip copies every block of every partition. The
// factories fill it, in their arguments' order, and hand it to the job.
struct KeenmoveOptions {
    uint32_t bufferBytes = 0;
    bool deferErrors = false;
    bool verify = false;
    bool overlapIo = false;
    bool resize = false;
    bool noSkip = false;
};

// The used-area copy of one source to one target of at least the same size: only
// the blocks that the file systems use and everything outside the partitions are
// transferred.
class COPYENGINE_API KeenmoveTask {
public:
    // The size limit of the used-area copies' log file "keenmove.log".
    static constexpr uint32_t logSizeLimit = 921600;

    // A task ready to start; nothing but the block counts is read before start.
    // The options are those of KeenmoveOptions; resize is kept only when the
    // target has more blocks than the source. Empty when a device is missing or
    // memory is short. Programs import it by its decorated name: its arguments
    // stay as they are.
    static Ref<CopyTask> create(Ref<BlockDev> source, Ref<BlockDev> target, uint32_t bufferBytes, bool deferErrors,
                                bool verify, bool overlapIo, bool resize, bool noSkip);

    // Whether the file system of the drive's last data partition (of the whole
    // drive when it has no table) can be grown: FAT16, FAT32 and NTFS can. The
    // limits are the smallest size the file system allows and the largest it can
    // take, written (where not null) whenever a volume was found.
    static bool canResize(Ref<BlockDev> drive, uint64_t* minBlocks, uint64_t* maxBlocks);
};
