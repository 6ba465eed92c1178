#pragma once

#include "app/model/CopyKinds.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "platform/blockdev/TransferLimit.h"

#include <cstdint>

// The engine task a copy set-up builds and the settings it hands to it, decided
// from the wizard's choices alone so the decision can be checked without a copy.
enum class CopyTaskKind : uint32_t {
    sector = 0,
    keenmove = 1,
    multiKeenmove = 2,
    createImage = 3,
    restoreImage = 4,
};

struct CopyChoice {
    // Side kinds (SideKind).
    uint32_t sourceKind = SideKind::drive;
    uint32_t targetKind = SideKind::drive;
    uint32_t targetCount = 1;
    bool windowsHost = false;
    bool sourceLocked = false;
    // The largest contiguous transfer the platform grants for the drives
    // (TransferLimit::contiguousBytes): no contiguous chunk is larger.
    uint32_t transferLimit = TransferLimit::machineBytes;
    // The wizard options of these names.
    bool rush = false;
    bool care = false;
    bool verify = false;
    bool contiguousMemory = true;
    bool contiguousWrite = true;
    bool keen = false;
    bool resize = false;
    bool resizeCopyAll = true;
    // The target image page's plain-image and used-areas-only choices.
    bool plainImage = false;
    bool usedOnly = false;
};

// The used-area task's options are the plan's own: bufferBytes, deferErrors,
// verify and overlapIo go to every task, resize and noSkip to used-area copies
// and restores.
struct CopyPlan : KeenmoveOptions {
    CopyTaskKind kind = CopyTaskKind::sector;
    bool imaging = false;
    bool keen = false;
    // Image creation.
    bool plainImage = false;
    bool usedOnly = false;
    // Sector copy: its rush mode and the last two configuration values.
    uint32_t rushMode = 0;
    uint32_t unitSectors = 0;
    bool contiguousWrite = false;
    bool contiguousMemory = false;
};

CopyPlan planCopy(CopyChoice const& choice);

// What the resize question before a copy needs to know about the devices.
struct ResizeFacts {
    uint32_t sourceKind = SideKind::drive;
    bool windowsHost = false;
    bool sourceLocked = false;
    uint64_t sourceBlocks = 0;
    // The largest target.
    uint64_t targetBlocks = 0;
    // Image source: whether its size limits are known, and the first of them.
    bool imageLimitsKnown = false;
    uint64_t imageFirstLimit = 0;
    // Other sources: whether the source's last file system can be grown.
    bool canResize = false;
    // Drive source: its partitions whose creation flag is false.
    uint32_t unflaggedPartitions = 0;
};

// The resize question to ask (a ResizeQuestion value; none to ask none).
uint32_t resizeQuestionKind(ResizeFacts const& facts);

// Whether clearing block 3 of the targets after a drive-to-drive copy is offered:
// block 0 and block 3 of the source drive, 512 bytes each.
bool offerClearBlock3(uint8_t const* block0, uint8_t const* block3);
