// Other images call the sector copy task's own operations by slot (configure
// above all). The task is a CopyTask first: its table counts the destructor as
// slot 1 and holds CopyTask's 27 operations in slots 2 to 28, so its own stand
// from slot 29 on, and a slot added to CopyTask moves every one of them.
#include "copyengine/sectorcopy/SectorCopyTask.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SectorCopySlots, OwnOperationsStandAfterTheDestructorAndCopyTasks)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(29, "configure", &SectorCopyTask::configure),   slot(30, "mode", &SectorCopyTask::mode),
        slot(31, "copyPass", &SectorCopyTask::copyPass),     slot(32, "rescuePass", &SectorCopyTask::rescuePass),
        slot(33, "verifyPass", &SectorCopyTask::verifyPass), slot(34, "rescueStep", &SectorCopyTask::rescueStep),
        slot(35, "initBadMap", &SectorCopyTask::initBadMap), slot(36, "markBad", &SectorCopyTask::markBad),
        slot(37, "isBad", &SectorCopyTask::isBad),           slot(38, "checkPause", &SectorCopyTask::checkPause),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, TestKit::destructorEntry<Object>(), 1 }, table),
              std::vector<std::string>());
}
