// Other images call the sector copy task's own operations by slot (configure
// above all). The task is a CopyTask first: its table counts the destructor as
// slot 1 and holds CopyTask's 28 operations in slots 2 to 29, so its own stand
// from slot 30 on, and a slot added to CopyTask moves every one of them.
#include "copyengine/sectorcopy/SectorCopyTask.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SectorCopySlots, OwnOperationsStandAfterTheDestructorAndCopyTasks)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(30, "configure", &SectorCopyTask::configure),   slot(31, "mode", &SectorCopyTask::mode),
        slot(32, "copyPass", &SectorCopyTask::copyPass),     slot(33, "rescuePass", &SectorCopyTask::rescuePass),
        slot(34, "verifyPass", &SectorCopyTask::verifyPass), slot(35, "rescueStep", &SectorCopyTask::rescueStep),
        slot(36, "initBadMap", &SectorCopyTask::initBadMap), slot(37, "markBad", &SectorCopyTask::markBad),
        slot(38, "isBad", &SectorCopyTask::isBad),           slot(39, "checkPause", &SectorCopyTask::checkPause),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, TestKit::destructorEntry<Object>(), 1 }, table),
              std::vector<std::string>());
}
