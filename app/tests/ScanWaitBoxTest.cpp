// The drive-scan wait box on the real toolkit: its timer runs on a scripted
// clock, the scan ends when the test finishes it.
#include "app/dialogs/ScanWaitBox.h"

#include "app/controller/AppController.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/tests/AppThreadFixture.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/TestClock.h"

#include <gtest/gtest.h>

namespace {

class CountingResume : public Object, public ScanResume {
public:
    void resumeStep() override { ++resumed; }
    uint32_t resumed = 0;
};

class ScanWaitBoxTest : public AppThreadTest {
protected:
    ScanWaitBoxTest() { parent = Frame::create(String::create("main")); }
    ~ScanWaitBoxTest() override
    {
        waitBox->close();
        if (controller)
            controller->releaseParts();
        MessageBoxes::release();
    }

    // One second on, with the timers that fall due.
    void second()
    {
        TestClock::now() += 1000;
        Scheduler::get()->runDue();
    }
    bool boxOpen()
    {
        Ref<StdDialog> box = waitBox->shown();
        return box && box->frame() && box->frame()->isVisible();
    }

    Ref<Frame> parent;
    Ref<CountingResume> resume { new CountingResume() };
    Ref<AppController> controller;
    Ref<ScanWaitBox> waitBox = ScanWaitBox::create();
};

// While the scan runs the box stays and nothing resumes; the first tick after
// the scan's end resumes once and closes the box, later ticks do nothing.
TEST_F(ScanWaitBoxTest, ResumesOnceWhenTheScanHasEnded)
{
    DriveList::rescan();
    waitBox->open(parent, resume);
    Ref<StdDialog> box = waitBox->shown();
    ASSERT_TRUE(box);
    EXPECT_TRUE(boxOpen());
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_EQ(0u, resume->resumed);
    EXPECT_TRUE(boxOpen());

    DriveList::finishScan(*signals);
    second();
    EXPECT_EQ(1u, resume->resumed);
    EXPECT_FALSE(waitBox->shown());
    EXPECT_FALSE(box->frame()->isVisible());
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_EQ(1u, resume->resumed);
}

// A second wait replaces the first box: the step resumes once, not twice.
TEST_F(ScanWaitBoxTest, ASecondWaitReplacesTheFirstBox)
{
    DriveList::rescan();
    waitBox->open(parent, resume);
    Ref<StdDialog> first = waitBox->shown();
    second();
    waitBox->open(parent, resume);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->frame()->isVisible());
    EXPECT_TRUE(boxOpen());
    DriveList::finishScan(*signals);
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_EQ(1u, resume->resumed);
    EXPECT_FALSE(boxOpen());
}

// Next on the first page while the drives are still being found opens the box;
// the step completes by itself when the scan ends.
TEST_F(ScanWaitBoxTest, NextDuringTheScanCompletesTheStepAfterIt)
{
    controller = Ref<AppController>(new AppController());
    controller->buildWindow();
    waitBox = controller->scanWaitBox();
    Ref<WizardControl>(controller)->next();
    EXPECT_EQ(0u, controller->step());
    EXPECT_TRUE(boxOpen());
    second();
    EXPECT_EQ(0u, controller->step());

    DriveList::finishScan(*signals);
    second();
    EXPECT_EQ(1u, controller->step());
    EXPECT_EQ(1u, controller->wizard()->step());
    EXPECT_FALSE(boxOpen());
    second();
    EXPECT_EQ(1u, controller->step());
}

}
