#include "app/model/CopyPlan.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using K = CopyTaskKind;

// One row: copy type (kinds), targets, host and lock, options, resize, the
// platform's transfer limit.
struct PlanRow {
    char const* what;
    uint32_t sourceKind;
    uint32_t targetKind;
    uint32_t targetCount;
    bool windowsHost;
    bool sourceLocked;
    bool keenOption;
    bool resize;
    uint32_t transferLimit;
    K kind;
    uint32_t bufferBytes;
    bool keen;
    bool imaging;
    bool resizeOut;
    bool noSkip;
};

// The limits the platform grants: the host's drives and the machine's own.
constexpr uint32_t host = 0x400000;
constexpr uint32_t machine = 0x20000;

PlanRow const planRows[] = {
    { "drive to drive, sector", 1, 1, 1, false, false, false, false, machine, K::sector, 0x400000, false, false, false,
      false },
    { "drive to drive, used areas", 1, 1, 1, false, false, true, false, machine, K::keenmove, 0x20000, true, false,
      false, false },
    { "drive to two drives, used areas, all targets", 1, 1, 2, false, false, true, false, machine, K::multiKeenmove,
      0x20000, true, false, false, false },
    { "drive to three drives, every block to each", 1, 1, 3, false, false, false, false, machine, K::multiKeenmove,
      0x20000, false, false, false, true },
    { "resize forces used areas", 1, 1, 1, false, false, false, true, machine, K::keenmove, 0x20000, true, false, true,
      true },
    { "resize to several targets", 1, 1, 2, false, false, false, true, machine, K::multiKeenmove, 0x20000, true, false,
      true, true },
    { "partition to partition, used areas", 2, 2, 1, false, false, true, false, machine, K::keenmove, 0x20000, true,
      false, false, false },
    { "partition to partition, sector", 2, 2, 1, false, false, false, false, machine, K::sector, 0x400000, false, false,
      false, false },
    { "host without source lock falls back to sector", 1, 1, 1, true, false, true, false, host, K::sector, 0x400000,
      false, false, false, false },
    { "host with source lock keeps used areas", 1, 1, 1, true, true, true, false, host, K::keenmove, 0x400000, true,
      false, false, false },
    { "host, used areas to several targets", 1, 1, 4, true, true, true, false, host, K::multiKeenmove, 0x400000, true,
      false, false, false },
    { "image creation native", 1, 3, 1, false, false, true, false, machine, K::createImage, 0x20000, true, true, false,
      false },
    { "image creation host, one target", 2, 3, 1, true, true, false, false, host, K::createImage, 0x400000, false, true,
      false, false },
    { "image creation host, several targets", 1, 3, 2, true, true, false, false, host, K::createImage, 0x80000, false,
      true, false, false },
    { "restore native with resize", 3, 1, 1, false, false, false, true, machine, K::restoreImage, 0x20000, true, true,
      true, false },
    { "restore host, one target", 3, 2, 1, true, false, false, false, host, K::restoreImage, 0x400000, false, true,
      false, false },
    { "restore host, several targets", 3, 1, 2, true, false, false, false, host, K::restoreImage, 0x80000, false, true,
      false, false },
};

TEST(CopyPlanTest, TaskAndSettingsFollowTheChoice)
{
    for (PlanRow const& row : planRows) {
        SCOPED_TRACE(row.what);
        CopyChoice choice;
        choice.sourceKind = row.sourceKind;
        choice.targetKind = row.targetKind;
        choice.targetCount = row.targetCount;
        choice.windowsHost = row.windowsHost;
        choice.sourceLocked = row.sourceLocked;
        choice.keen = row.keenOption;
        choice.resize = row.resize;
        choice.transferLimit = row.transferLimit;
        CopyPlan plan = planCopy(choice);
        EXPECT_EQ(row.kind, plan.kind);
        EXPECT_EQ(row.bufferBytes, plan.bufferBytes);
        EXPECT_EQ(row.keen, plan.keen);
        EXPECT_EQ(row.imaging, plan.imaging);
        EXPECT_EQ(row.resizeOut, plan.resize);
        EXPECT_EQ(row.noSkip, plan.noSkip);
    }
}

// The options reach the task they belong to, each in its own place.
TEST(CopyPlanTest, OptionsReachTheirSettings)
{
    CopyChoice choice;
    choice.rush = true;
    choice.care = true;
    choice.verify = true;
    choice.contiguousMemory = false;
    choice.contiguousWrite = true;
    CopyPlan sector = planCopy(choice);
    EXPECT_EQ(1u, sector.rushMode);
    EXPECT_EQ(256u, sector.unitSectors);
    EXPECT_TRUE(sector.deferErrors);
    EXPECT_TRUE(sector.verify);
    EXPECT_FALSE(sector.contiguousMemory);
    EXPECT_TRUE(sector.contiguousWrite);

    choice.keen = true;
    choice.resize = true;
    choice.resizeCopyAll = false;
    CopyPlan keen = planCopy(choice);
    EXPECT_TRUE(keen.overlapIo);
    EXPECT_TRUE(keen.deferErrors);
    EXPECT_TRUE(keen.verify);
    EXPECT_TRUE(keen.resize);
    EXPECT_FALSE(keen.noSkip);

    choice.targetKind = 3;
    choice.plainImage = true;
    choice.usedOnly = true;
    CopyPlan backup = planCopy(choice);
    EXPECT_TRUE(backup.plainImage);
    EXPECT_TRUE(backup.usedOnly);
    EXPECT_TRUE(backup.deferErrors);
    EXPECT_FALSE(backup.resize);

    choice.targetKind = 1;
    choice.sourceKind = 3;
    CopyPlan restore = planCopy(choice);
    EXPECT_TRUE(restore.overlapIo);
    EXPECT_TRUE(restore.verify);
    EXPECT_FALSE(restore.deferErrors);
}

struct ResizeRow {
    char const* what;
    uint32_t sourceKind;
    bool windowsHost;
    bool sourceLocked;
    uint64_t sourceBlocks;
    uint64_t targetBlocks;
    bool imageLimitsKnown;
    uint64_t imageFirstLimit;
    bool canResize;
    uint32_t unflaggedPartitions;
    uint32_t question;
};

ResizeRow const resizeRows[] = {
    { "larger target, one partition", 1, false, false, 1000, 2000, false, 0, true, 1, 1 },
    { "larger target, several partitions", 1, false, false, 1000, 2000, false, 0, true, 3, 2 },
    { "partition source", 2, false, false, 1000, 2000, false, 0, true, 0, 3 },
    { "same size", 1, false, false, 2000, 2000, false, 0, true, 1, 0 },
    { "smaller target", 1, false, false, 2000, 1000, false, 0, true, 1, 0 },
    { "file system cannot grow", 1, false, false, 1000, 2000, false, 0, false, 1, 0 },
    { "empty source", 1, false, false, 0, 2000, false, 0, true, 1, 0 },
    { "host without source lock", 1, true, false, 1000, 2000, false, 0, true, 1, 0 },
    { "host with source lock", 2, true, true, 1000, 2000, false, 0, true, 0, 3 },
    { "image larger target", 3, false, false, 0, 2000, true, 1000, false, 0, 1 },
    { "image target not larger", 3, false, false, 0, 1000, true, 1000, false, 0, 0 },
    { "image limits unknown", 3, false, false, 0, 2000, false, 1000, false, 0, 0 },
    { "image limit beyond 32 bits", 3, false, false, 0, uint64_t(1) << 33, true, uint64_t(1) << 32, false, 0, 0 },
    { "image on host without lock still asked", 3, true, false, 0, 2000, true, 1000, false, 0, 1 },
};

TEST(CopyPlanTest, ResizeQuestion)
{
    for (ResizeRow const& row : resizeRows) {
        SCOPED_TRACE(row.what);
        ResizeFacts facts;
        facts.sourceKind = row.sourceKind;
        facts.windowsHost = row.windowsHost;
        facts.sourceLocked = row.sourceLocked;
        facts.sourceBlocks = row.sourceBlocks;
        facts.targetBlocks = row.targetBlocks;
        facts.imageLimitsKnown = row.imageLimitsKnown;
        facts.imageFirstLimit = row.imageFirstLimit;
        facts.canResize = row.canResize;
        facts.unflaggedPartitions = row.unflaggedPartitions;
        EXPECT_EQ(row.question, resizeQuestionKind(facts));
    }
}

TEST(CopyPlanTest, ClearBlock3OnlyWithDataAndNoProtectiveEntry)
{
    uint8_t block0[512] = {};
    uint8_t block3[512] = {};
    EXPECT_FALSE(offerClearBlock3(block0, block3));
    block3[511] = 1;
    EXPECT_TRUE(offerClearBlock3(block0, block3));
    // A protective entry in any of the four slots.
    for (uint32_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        std::memset(block0, 0, sizeof block0);
        block0[0x1BE + slot * 16 + 4] = 0xEE;
        EXPECT_FALSE(offerClearBlock3(block0, block3));
    }
    EXPECT_FALSE(offerClearBlock3(nullptr, block3));
}

}
