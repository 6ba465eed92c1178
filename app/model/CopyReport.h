#pragma once

#include "app/model/CopyKinds.h"
#include "app/model/CopyRecord.h"
#include "copyengine/mbr/MbrHelperOptions.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The record of the last copy, refilled by the controller after every copy and
// shown by the copy report box.
class CopyReport : public Object {
public:
    bool copyDone = false;
    bool verifyRequested = false;
    // The verify pass ran to its end (what it found is in the counts below).
    bool verified = false;
    uint32_t readErrors = 0;
    uint32_t writeErrors = 0;
    uint32_t verifyErrors = 0;
    // Blocks the verify pass could not read back (the used-area copies count them
    // among the verify errors too).
    uint32_t verifyReadErrors = 0;
    uint32_t elapsedSeconds = 0;
    uint32_t blocks = 0;
    // A write went out to a target (whether it took or not): the task's
    // isTargetTouched, counted when a write is submitted.
    bool targetsTouched = false;
    uint32_t sourceKind = SideKind::drive;
    uint32_t targetKind = SideKind::drive;
    Ref<String> sourceDriveText;
    Ref<String> sourcePartitionText;
    Ref<String> sourceRangeText;
    Ref<String> targetRangeText;
    Ref<String> sourceImageName;
    Ref<String> targetImageName;
    bool multiTarget = false;
    uint32_t targetCount = 0;
    // The target drives and partitions of the copy (the report's own copies once
    // keepTargets filled them: the controller replaces its lists on the next set-up).
    uint32_t const* targetIndexes = nullptr;
    uint32_t const* targetPartitions = nullptr;
    // The tables were left as copied (also after a stopped or failed copy).
    bool adjustmentSkipped = true;
    // The partition-table options dialog was chosen.
    bool adjustmentDialog = true;
    // What the partition-table helper was asked to do and what it reported done
    // (each request replaced by its success); all clear when nothing was asked.
    MbrHelperOptions adjustmentRequested = {};
    MbrHelperOptions adjustmentResult = {};
    // The task's error code at its end (0: it ended normally).
    uint32_t endCode = 0;
    // Partitions kept the size of their grown file systems instead of the source's.
    bool grownSizeKept = false;
    // Growth turned a copied FAT16 file system into FAT32.
    bool grownIntoFat32 = false;
    // Growth was asked for and the task declined it: why (GrowthDeclined), else 0.
    uint32_t growthDeclined = 0;
    // A target too small for the source's data: the blocks of the source not
    // copied, the source's partitions that reach past the target's end (empty
    // Ref: none), whether that leaves the copy incomplete, and the table entries
    // the adjustment cut or removed at the drive's end.
    uint32_t blocksNotCopied = 0;
    Ref<String> cutPartitions;
    bool cutShort = false;
    uint32_t entriesCut = 0;
    uint32_t entriesRemoved = 0;
    // Of the entries cut, those that now end before the file system they hold.
    uint32_t fileSystemsCut = 0;
    // A restore: the blocks the image holds as zeros because its creation could
    // not read them (empty Ref: none), and an image without digests, whose data
    // the restore could not check.
    Ref<String> unreadableBlocks;
    bool imageUnchecked = false;
    // The targets wiped after the copy, by name (none: nothing was wiped).
    Ref<TList<Ref<String>>> wipedTargets;
    // Every target drive got a disk signature of its own: none shares the source's.
    bool signaturesRenewed = false;
    // An image of a source whose file system is larger than the source itself:
    // no disk of the source's size takes it (CopyError::ImageOfInconsistentSource).
    bool sourceInconsistent = false;

    ~CopyReport() override;

    // The verify pass ran to its end and found the targets equal.
    bool verifiedEqual() const { return verified && verifyErrors == 0 && verifyReadErrors == 0; }
    // No write went out to a target (refused, or stopped before its first
    // write), and nothing was wiped: the targets are as they were.
    bool untouched() const;

    // A requested adjustment of the partition table or boot sector did not succeed.
    bool adjustmentFailed() const;
    // Copies the record's target drives and partitions and points the target
    // fields at the copies.
    void keepTargets(CopyRecord const& copy);

private:
    uint32_t* m_keptIndexes = nullptr;
    uint32_t* m_keptPartitions = nullptr;
};
