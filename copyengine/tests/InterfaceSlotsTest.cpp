// Other images call the copy engine's interfaces by slot: each operation stands
// in the slot its number gives it, the destructor before the first; operations of
// our own come after the last numbered one.
#include "copyengine/CopyTask.h"
#include "copyengine/FsVolume.h"
#include "copyengine/Log.h"
#include "copyengine/SettingsErrorHandler.h"
#include "copyengine/UsedExtents.h"
#include "copyengine/image/ImageDescriptor.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(InterfaceSlots, CopyTaskOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "start", &CopyTask::start),
        slot(2, "pause", &CopyTask::pause),
        slot(3, "resume", &CopyTask::resume),
        slot(4, "cancel", &CopyTask::cancel),
        slot(5, "setThrottle", &CopyTask::setThrottle),
        slot(6, "getTimeSpent", &CopyTask::getTimeSpent),
        slot(7, "getTotalBlocks", &CopyTask::getTotalBlocks),
        slot(8, "getBlocksDone", &CopyTask::getBlocksDone),
        slot(9, "getStatus", &CopyTask::getStatus),
        slot(10, "isFinished", &CopyTask::isFinished),
        slot(11, "getReadErrors", &CopyTask::getReadErrors),
        slot(12, "getWriteErrors", &CopyTask::getWriteErrors),
        slot(13, "getTotalWriteErrors", &CopyTask::getTotalWriteErrors),
        slot(14, "getVerifyErrors", &CopyTask::getVerifyErrors),
        slot(15, "getTotalVerifyErrors", &CopyTask::getTotalVerifyErrors),
        slot(16, "getVerifyReadErrors", &CopyTask::getVerifyReadErrors),
        slot(17, "getTotalVerifyReadErrors", &CopyTask::getTotalVerifyReadErrors),
        slot(18, "wake", &CopyTask::wake),
        slot(19, "getVerify", &CopyTask::getVerify),
        slot(20, "setVerify", &CopyTask::setVerify),
        slot(21, "getBufferBytes", &CopyTask::getBufferBytes),
        slot(22, "getBufferBlocks", &CopyTask::getBufferBlocks),
        slot(23, "isVerified", &CopyTask::isVerified),
        slot(24, "isCopyDone", &CopyTask::isCopyDone),
        slot(25, "getErrorCode", &CopyTask::getErrorCode),
        // Ours.
        slot(26, "getBlocksNotCopied", &CopyTask::getBlocksNotCopied),
        slot(27, "getGrowthDeclined", &CopyTask::getGrowthDeclined),
        slot(28, "isTargetTouched", &CopyTask::isTargetTouched),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(InterfaceSlots, ImageDescriptorOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "getName", &ImageDescriptor::getName),
        slot(2, "getDataSize", &ImageDescriptor::getDataSize),
        slot(3, "getKind", &ImageDescriptor::getKind),
        slot(4, "isCompressed", &ImageDescriptor::isCompressed),
        slot(5, "getDate", &ImageDescriptor::getDate),
        slot(6, "getSourceSize", &ImageDescriptor::getSourceSize),
        slot(7, "isUnfinished", &ImageDescriptor::isUnfinished),
        slot(8, "getSizeLimits", &ImageDescriptor::getSizeLimits),
        slot(9, "isPlainImage", &ImageDescriptor::isPlainImage),
        slot(10, "hasAllBlocks", &ImageDescriptor::hasAllBlocks),
        // Ours.
        slot(11, "getUnreadableBlocks", &ImageDescriptor::getUnreadableBlocks),
        slot(12, "getUnreadableRange", &ImageDescriptor::getUnreadableRange),
        slot(13, "isCheckable", &ImageDescriptor::isCheckable),
        slot(14, "getFileSystemEnd", &ImageDescriptor::getFileSystemEnd),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(InterfaceSlots, FsVolumeOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "clearBadClusters", &FsVolume::clearBadClusters),
        slot(2, "getTotalBlocks", &FsVolume::getTotalBlocks),
        slot(3, "getFreeBlocks", &FsVolume::getFreeBlocks),
        slot(4, "getVolumeIdSize", &FsVolume::getVolumeIdSize),
        slot(5, "getVolumeId", &FsVolume::getVolumeId),
        slot(6, "setVolumeId", &FsVolume::setVolumeId),
        slot(7, "resize", &FsVolume::resize),
        slot(8, "getType", &FsVolume::getType),
        slot(9, "getSizeLimits", &FsVolume::getSizeLimits),
        slot(10, "getVolumeLabel", &FsVolume::getVolumeLabel),
        // Ours.
        slot(11, "canGrowTo", &FsVolume::canGrowTo),
        slot(12, "getRefusal", &FsVolume::getRefusal),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntryOnVirtualBase<Object>(), table),
              std::vector<std::string>());
}

TEST(InterfaceSlots, UsedExtentsOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "next", &UsedExtents::next),           slot(2, "rewind", &UsedExtents::rewind),
        slot(3, "getMaxGap", &UsedExtents::getMaxGap), slot(4, "setMaxGap", &UsedExtents::setMaxGap),
        slot(5, "runInfo", &UsedExtents::runInfo),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntryOnVirtualBase<Object>(), table),
              std::vector<std::string>());
}

TEST(InterfaceSlots, LogOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "line", &Log::line),
        slot(2, "setLevel", &Log::setLevel),
        slot(3, "setOutput", &Log::setOutput),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(InterfaceSlots, SettingsErrorHandlerOperationStandsInItsSlot)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "onSettingsError", &SettingsErrorHandler::onSettingsError),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntryOnVirtualBase<Object>(), table),
              std::vector<std::string>());
}
