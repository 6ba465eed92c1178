// A long run of the application's boxes in one process, on the real toolkit and
// window manager: a thousand boxes, every kind shown and closed over and over,
// leave no window behind, and the copy summary still opens after them.
#include "app/controller/AppController.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/tests/AppThreadFixture.h"
#include "app/tests/MessageBoxFixtures.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/Scheduler.h"
#include "gui/base/WindowEv.h"
#include "gui/base/tests/TestClock.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/WeakRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Boxes shown in all, in rounds of every kind.
constexpr uint32_t boxesShown = 1000;
// Native seconds the drive information may take on its own thread.
constexpr int driveInfoLimitSeconds = 30;

// The message box made last, held weakly: the test keeps no box alive.
WeakRef<StdDialog> g_lastBox;

Ref<StdDialog> makeBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<StdDialog> box = StdDialog::create(parent, title, flags);
    g_lastBox = box;
    return box;
}

class BoxSoakTest : public AppThreadTest {
protected:
    BoxSoakTest()
    {
        MessageBoxes::setDialogMaker(makeBox);
        controller = Ref<AppController>(new AppController());
        controller->buildWindow();
        // The answers go nowhere: only the boxes count here.
        MessageBoxes::setAnswerControl(answers);
    }
    ~BoxSoakTest() override
    {
        controller->releaseParts();
        MessageBoxes::release();
        MessageBoxes::setDialogMaker(nullptr);
    }

    // Closes the message box made last as the window manager's close does.
    void closeLastBox(std::string const& what)
    {
        Ref<StdDialog> const box = g_lastBox.lock();
        ASSERT_TRUE(box && box->frame()) << what << ": no box";
        ASSERT_TRUE(box->frame()->isVisible()) << what << ": the box did not open";
        box->frame()->impl()->windowEvent(WindowEv(WindowEv::closeRequest));
        ASSERT_FALSE(box->frame()->isVisible()) << what << ": the box stayed open";
        g_lastBox = Ref<StdDialog>();
    }

    // The scan's wait box: Next on the first step while the drives are found
    // again, closed by the scan's end; Back returns to the first step.
    void scanBox()
    {
        Ref<WizardControl>(controller)->next();
        Ref<StdDialog> const box = controller->scanWaitBox()->shown();
        ASSERT_TRUE(box && box->frame() && box->frame()->isVisible()) << "scan box";
        DriveList::waitForRescanRequest(*signals);
        DriveList::finishScan(*signals);
        TestClock::now() += 1000;
        Scheduler::get()->runDue();
        ASSERT_EQ(controller->step(), 1u);
        ASSERT_FALSE(box->frame()->isVisible());
        Ref<WizardControl>(controller)->back();
    }

    // The drive information's wait box, closed when the estimate of its thread is in.
    void driveInfoBox()
    {
        Ref<WizardWindow> const wizard = controller->wizard();
        wizard->showPage(WizardStep::source);
        wizard->showDriveInfo(DriveList::disk(0));
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(driveInfoLimitSeconds);
        while (wizard->step() != WizardStep::targets && std::chrono::steady_clock::now() < end) {
            app->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            app->lock();
        }
        ASSERT_EQ(wizard->step(), WizardStep::targets) << "drive information";
        wizard->showPage(WizardStep::copyType);
    }

    Ref<AppController> controller;
    Ref<RecordingController> answers { new RecordingController() };
};

}

TEST_F(BoxSoakTest, AThousandBoxesOfEveryKindLeaveNoWindowBehind)
{
    Ref<Frame> const main = controller->frame();
    Ref<CopyControl> const control = answers;
    uint32_t const drives[] = { 0 };
    uint32_t const partitions[] = { 0 };
    uint8_t const signature[] = { 1, 2, 3, 4 };
    Ref<CopyRecord> const copy(new CopyRecord());
    struct Kind {
        char const* what;
        std::function<void()> open;
    } const kinds[] = {
        { "startup notice", [&] { MessageBoxes::startupNotice(main); } },
        { "product information", [&] { MessageBoxes::productInfo(main); } },
        { "copy summary", [&] { controller->showCopySummary(); } },
        { "cancel question", [&] { MessageBoxes::askCancelCopy(main, control, true); } },
        { "finishing question", [&] { MessageBoxes::askCancelFinishing(main, control); } },
        { "quit question", [&] { MessageBoxes::askQuit(main, control); } },
        { "copy report", [&] { MessageBoxes::copyReport(main, control, Ref<CopyReport>(new CopyReport())); } },
        { "range", [&] { MessageBoxes::blockRangeInvalid(main); } },
        { "no source drive", [&] { MessageBoxes::sourceDriveMissing(main); } },
        { "not started", [&] { MessageBoxes::copyNotStarted(main); } },
        { "no target drive", [&] { MessageBoxes::targetDriveMissing(main); } },
        { "no source partition", [&] { MessageBoxes::sourcePartitionMissing(main); } },
        { "no target partition", [&] { MessageBoxes::targetPartitionMissing(main); } },
        { "media marker", [&] { MessageBoxes::askRemoveMediaDirect(main, control); } },
        { "table question", [&] { MessageBoxes::askPartitionTableAdjustment(main, control); } },
        { "source lock", [&] { MessageBoxes::sourceLockFailed(main, String::create("CD"), true); } },
        { "target lock", [&] { MessageBoxes::targetLockFailed(main, String::create("E")); } },
        { "same device", [&] { MessageBoxes::sameDeviceChosen(main); } },
        { "resize question", [&] { MessageBoxes::askResize(main, 1, String::create()); } },
        { "wipe question", [&] { MessageBoxes::askWipeIncompleteTarget(main, true); } },
        { "signature", [&] { MessageBoxes::diskSignatureChanged(main, signature); } },
        { "format question", [&] { MessageBoxes::askFormatForImages(main, drives, partitions, 1); } },
        { "no format target", [&] { MessageBoxes::formatTargetMissing(main); } },
        { "image target", [&] { MessageBoxes::imageTargetRejected(main, 0x1002); } },
        { "recoverable failure", [&] { MessageBoxes::copyFailed(main, 0x1000, copy); } },
        { "fatal failure", [&] { MessageBoxes::copyFailed(main, MessageBoxes::fatalBit | 0x1003, copy); } },
    };
    // The startup notice of the window.
    ASSERT_NO_FATAL_FAILURE(closeLastBox("first notice"));
    // A message keeps its closed box until it is shown again: the windows of the
    // first round stay, and no later round adds one.
    uint32_t windows = 0;
    // Each round: the message boxes, the scan's and the drive information's.
    uint32_t const perRound = uint32_t(std::size(kinds)) + 2;
    for (uint32_t round = 0; round * perRound < boxesShown; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (Kind const& kind : kinds) {
            kind.open();
            ASSERT_NO_FATAL_FAILURE(closeLastBox(kind.what));
        }
        ASSERT_NO_FATAL_FAILURE(scanBox());
        ASSERT_NO_FATAL_FAILURE(driveInfoBox());
        if (round == 0)
            windows = WinDesk::instance().count();
        ASSERT_EQ(WinDesk::instance().count(), windows);
    }
    controller->showCopySummary();
    Ref<StdDialog> const summary = g_lastBox.lock();
    ASSERT_TRUE(summary && summary->frame());
    EXPECT_TRUE(summary->frame()->isVisible());
    EXPECT_EQ(WinDesk::instance().count(), windows);
}
