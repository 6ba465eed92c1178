#include "app/model/CopyPlan.h"
#include "app/model/CopyKinds.h"
#include "disk/PartitionEntry.h"

namespace {

constexpr uint32_t severalTargetsBuffer = 0x80000;
constexpr uint32_t oneHostTargetBuffer = 0x400000;
constexpr uint32_t usedAreaBuffer = 0x400000;
constexpr uint32_t sectorBuffer = 0x400000;
constexpr uint32_t sectorUnit = 256;
constexpr uint64_t limitBound = uint64_t(1) << 32;
// The type byte of a partition entry, and the type of a protective entry.
constexpr uint32_t typeOffset = 4;
constexpr uint8_t protectiveType = 0xEE;

// A contiguous chunk: the configured buffer, no larger than the platform grants.
uint32_t withinLimit(uint32_t bytes, CopyChoice const& choice)
{
    return choice.transferLimit != 0 && choice.transferLimit < bytes ? choice.transferLimit : bytes;
}

// Image sides take the smaller buffer with several targets or on the native system.
uint32_t imageBuffer(CopyChoice const& choice)
{
    return withinLimit(choice.windowsHost && choice.targetCount <= 1 ? oneHostTargetBuffer : severalTargetsBuffer,
                       choice);
}

}

CopyPlan planCopy(CopyChoice const& choice)
{
    CopyPlan plan;
    bool keen = choice.keen;
    // Without the read lock the host may change the source's file systems under
    // a used-area copy, so the whole drive is copied.
    if (choice.windowsHost && !choice.sourceLocked)
        keen = false;
    if (choice.resize)
        keen = true;
    plan.keen = keen;
    plan.imaging = choice.sourceKind == SideKind::image || choice.targetKind == SideKind::image;
    plan.verify = choice.verify;
    plan.overlapIo = choice.rush;
    plan.deferErrors = choice.care;

    if (choice.targetKind == SideKind::image) {
        plan.kind = CopyTaskKind::createImage;
        plan.bufferBytes = imageBuffer(choice);
        plan.plainImage = choice.plainImage;
        plan.usedOnly = choice.usedOnly;
        return plan;
    }
    if (choice.sourceKind == SideKind::image) {
        plan.kind = CopyTaskKind::restoreImage;
        plan.bufferBytes = imageBuffer(choice);
        plan.deferErrors = false;
        plan.resize = choice.resize;
        return plan;
    }
    // The sector copy job writes one target only: several targets take the
    // several-target copy with nothing skipped, which writes every block to each.
    bool const several = choice.targetCount > 1;
    if (keen || several) {
        plan.kind = several ? CopyTaskKind::multiKeenmove : CopyTaskKind::keenmove;
        plan.bufferBytes = withinLimit(usedAreaBuffer, choice);
        plan.resize = choice.resize;
        plan.noSkip = keen ? choice.resize && choice.resizeCopyAll : true;
        return plan;
    }
    plan.kind = CopyTaskKind::sector;
    plan.bufferBytes = sectorBuffer;
    plan.rushMode = choice.rush ? 1 : 0;
    plan.unitSectors = sectorUnit;
    plan.contiguousWrite = choice.contiguousWrite;
    plan.contiguousMemory = choice.contiguousMemory;
    return plan;
}

uint32_t resizeQuestionKind(ResizeFacts const& facts)
{
    if (facts.sourceKind == SideKind::image) {
        if (facts.imageLimitsKnown && facts.imageFirstLimit < limitBound && facts.targetBlocks > facts.imageFirstLimit)
            return ResizeQuestion::wholeDrive;
        return ResizeQuestion::none;
    }
    // A resize forces a used-area copy, which needs the source's read lock on the host.
    if (facts.windowsHost && !facts.sourceLocked)
        return ResizeQuestion::none;
    if (facts.sourceBlocks == 0 || facts.targetBlocks <= facts.sourceBlocks || !facts.canResize)
        return ResizeQuestion::none;
    if (facts.sourceKind == SideKind::partition)
        return ResizeQuestion::partition;
    if (facts.sourceKind == SideKind::drive && facts.unflaggedPartitions > 1)
        return ResizeQuestion::namedPartition;
    return ResizeQuestion::wholeDrive;
}

bool offerClearBlock3(uint8_t const* block0, uint8_t const* block3)
{
    if (!block0 || !block3)
        return false;
    // On a drive with a protective entry block 3 lies in the GUID partition
    // entries; clearing it would destroy partitions.
    for (uint32_t entry = 0; entry < PartitionTableLayout::slotCount; ++entry) {
        if (block0[PartitionTableLayout::entryOffset(entry) + typeOffset] == protectiveType)
            return false;
    }
    for (uint32_t i = 0; i < PartitionTableLayout::sectorBytes; ++i) {
        if (block3[i] != 0)
            return true;
    }
    return false;
}
