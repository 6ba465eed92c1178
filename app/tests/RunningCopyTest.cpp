// The running copy with a task double: the copy screen's values, the cancel
// question, stop, errors and the end.
#include "app/tests/RunningCopyFixture.h"

#include "copyengine/image/FailedImageTask.h"

namespace {

// The rows of the screen second by second: the blocks, percent (never above 100),
// elapsed time; rate and remaining time only from 10 active seconds on, counted
// from the first second the task left its idle state; with verification the
// remaining time includes the verification to come.
TEST_F(RunningCopyTest, ScreenFollowsTheTaskSecondBySecond)
{
    Ref<FakeTask> task = startFake();
    EXPECT_EQ((std::vector<std::string> { "start" }), task->calls);
    EXPECT_TRUE(running());
    Screen start = screen();
    EXPECT_EQ("64 KB", start[TextNo::bufferCaption]);
    EXPECT_EQ("", start[TextNo::elapsedCaption]);
    EXPECT_EQ("", start.percent);

    struct Second {
        uint32_t at; // seconds since the start
        uint32_t status;
        uint32_t done;
        uint32_t total;
        bool verify;
        char const* percent;
        std::string speed;
        std::string remaining;
        uint32_t statusText;
    } const seconds[] = {
        // Idle for the first two seconds: nothing active yet.
        { 1, CopyStatus::Idle, 0, 0, false, "", "", "", TextNo::statusIdle },
        { 2, CopyStatus::Copying, 0, 20480, false, "0%", "", "", TextNo::statusCopying },
        // Active since second 2: 9 s is too early for rate and remaining time.
        { 11, CopyStatus::Copying, 9000, 20480, false, "43%", "", "", TextNo::statusCopying },
        // 10 active seconds, 5 MiB: 512 KB/s, 10 s to go.
        { 12, CopyStatus::Copying, 10240, 20480, false, "50%", speed(512), duration(10), TextNo::statusCopying },
        // With verification the whole check is still to come: 11 * (9216 + 20480) / 11264 s.
        { 13, CopyStatus::Copying, 11264, 20480, true, "55%", speed(512), duration(29), TextNo::statusCopying },
        // Verifying a quarter after the copy: (20480 + 5120) / 2 / 20 KB/s, 20 * 15360 / 25600 s.
        { 22, CopyStatus::Verifying, 5120, 20480, true, "25%", speed(640), duration(12), TextNo::statusVerifying },
        { 23, CopyStatus::Retrying, 20480, 20480, false, "100%", speed(640), duration(0), TextNo::statusRetrying },
        // Past the total: 100 %, never more.
        { 24, CopyStatus::Resizing, 30000, 20480, false, "100%", speed(640), duration(0), TextNo::statusResizing },
    };
    uint32_t now = 0;
    for (Second const& s : seconds) {
        SCOPED_TRACE(s.at);
        task->status = s.status;
        task->done = s.done;
        task->total = s.total;
        task->verify = s.verify;
        task->readErrors = s.at;
        task->writeErrors = s.at + 1;
        task->verifyErrors = s.at + 2;
        second(s.at - now);
        now = s.at;
        Screen shown = screen();
        EXPECT_EQ(grouped(s.done), shown[TextNo::blocksDoneCaption]);
        EXPECT_EQ(grouped(s.at), shown[TextNo::readErrorsCaption]);
        EXPECT_EQ(grouped(s.at + 1), shown[TextNo::writeErrorsCaption]);
        EXPECT_EQ(grouped(s.at + 2), shown[TextNo::verifyErrorsCaption]);
        EXPECT_EQ(duration(s.at), shown[TextNo::elapsedCaption]);
        EXPECT_EQ(s.percent, shown.percent);
        // Rate and remaining time stay as last shown when a second has none.
        if (!s.speed.empty()) {
            EXPECT_EQ(s.speed, shown[TextNo::speedCaption]);
        }
        if (!s.remaining.empty()) {
            EXPECT_EQ(s.remaining, shown[TextNo::remainingCaption]);
        }
        if (s.at < 12) {
            EXPECT_EQ("", shown[TextNo::speedCaption]);
            EXPECT_EQ("", shown[TextNo::remainingCaption]);
        }
        EXPECT_EQ(t(s.statusText), shown.status);
        EXPECT_TRUE(newBoxes().empty());
    }
}

// Cancel pauses the task and asks: the finishing question while verifying or
// resizing, else the cancel question. "Continue" resumes; the time the question
// stood open counts nowhere, and no refresh runs meanwhile.
TEST_F(RunningCopyTest, CancelAsksAndContinueLeavesThePauseUncounted)
{
    struct Case {
        uint32_t status;
        uint32_t title;
    } const cases[] = {
        { CopyStatus::Copying, TextNo::cancelCopyTitle },    { CopyStatus::Retrying, TextNo::cancelCopyTitle },
        { CopyStatus::Idle, TextNo::cancelCopyTitle },       { CopyStatus::Verifying, TextNo::cancelFinishTitle },
        { CopyStatus::Resizing, TextNo::cancelFinishTitle },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.status);
        Ref<FakeTask> task = startFake();
        task->status = c.status;
        task->total = 20480;
        task->done = 1000;
        second(5);
        task->calls.clear();
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string> { "pause" }), task->calls);
        EXPECT_EQ((std::vector<std::string> { t(c.title) }), newBoxes());
        EXPECT_FALSE(running());
        task->done = 5000;
        second(100);
        EXPECT_EQ(grouped(1000), screen()[TextNo::blocksDoneCaption]) << "no refresh while paused";
        answer(1);
        EXPECT_EQ((std::vector<std::string> { "pause", "resume" }), task->calls);
        EXPECT_TRUE(running());
        second();
        Screen shown = screen();
        EXPECT_EQ(grouped(5000), shown[TextNo::blocksDoneCaption]);
        EXPECT_EQ(duration(6), shown[TextNo::elapsedCaption]);
        EXPECT_TRUE(controller->after.empty());
    }
}

// Stop ends the copy screen: the status says how far the copy got, the report
// holds the counts and the time up to the pause, the screen the report's count
// (the task went on to the end of its chunk after the last refresh), the task is
// cancelled, and what follows depends on whether the target is complete.
TEST_F(RunningCopyTest, StopEndsTheCopyWithItsReport)
{
    struct Case {
        char const* what;
        uint32_t status;
        bool copyDone;
        bool verify;
        uint32_t readErrors;
        uint32_t statusText;
        char const* percent;
        std::vector<std::string> boxes;
        std::vector<std::string> after;
    } const cases[] = {
        { "while copying",
          CopyStatus::Copying,
          false,
          false,
          0,
          TextNo::statusStopped,
          "30%",
          { t(TextNo::wipeTitle) },
          {} },
        { "while verifying, no errors",
          CopyStatus::Verifying,
          true,
          true,
          0,
          TextNo::statusVerifyStopped,
          "100%",
          {},
          { "afterCopy" } },
        { "while verifying after read errors",
          CopyStatus::Verifying,
          true,
          true,
          2,
          TextNo::statusVerifyStopped,
          "100%",
          { t(TextNo::wipeTitle) },
          {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        controller->after.clear();
        Ref<FakeTask> task = startFake();
        task->status = c.status;
        task->copyDone = c.copyDone;
        task->verify = c.verify;
        task->readErrors = c.readErrors;
        task->total = 20480;
        task->done = 4096;
        second(7);
        Ref<WizardControl>(controller)->requestCancel();
        newBoxes();
        task->done = 6144;
        second(30);
        answer(2);
        EXPECT_FALSE(running());
        Screen const shown = screen();
        EXPECT_EQ(t(c.statusText), shown.status);
        EXPECT_EQ("cancel", task->calls.back());
        EXPECT_EQ(c.boxes, newBoxes());
        EXPECT_EQ(c.after, controller->after);
        Ref<CopyReport> report = controller->report();
        EXPECT_EQ(7u, report->elapsedSeconds);
        EXPECT_EQ(c.copyDone ? 20480u : 6144u, report->blocks);
        EXPECT_EQ(grouped(report->blocks), shown[TextNo::blocksDoneCaption]);
        EXPECT_EQ(c.percent, shown.percent);
        EXPECT_EQ(c.copyDone, report->copyDone);
        EXPECT_EQ(c.readErrors, report->readErrors);
        EXPECT_EQ(1u, report->targetCount);
        EXPECT_TRUE(report->adjustmentSkipped);
        // Nothing more happens: the copy has ended.
        second(3);
        EXPECT_TRUE(newBoxes().empty());
        EXPECT_EQ(c.after, controller->after);
    }
}

// Stop while the target's last partition grows: only the task's own end is left,
// so the task goes on and its end is noticed, once.
TEST_F(RunningCopyTest, StopWhileResizingLetsTheEndBeNoticed)
{
    Ref<FakeTask> task = startFake();
    task->status = CopyStatus::Resizing;
    task->copyDone = true;
    task->total = task->done = 20480;
    second(3);
    Ref<WizardControl>(controller)->requestCancel();
    EXPECT_EQ((std::vector<std::string> { t(TextNo::cancelFinishTitle) }), newBoxes());
    answer(2);
    EXPECT_EQ("resume", task->calls.back());
    second();
    EXPECT_TRUE(controller->after.empty());
    task->finished = true;
    task->status = CopyStatus::Done;
    second(3);
    EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
    EXPECT_EQ(t(TextNo::statusFinished), screen().status);
    EXPECT_FALSE(running());
}

// A recoverable error stops the refresh and asks; "continue" resumes the task,
// "stop" ends the copy.
TEST_F(RunningCopyTest, RecoverableErrorAsksToContinueOrStop)
{
    for (uint32_t id : { 1u, 2u }) {
        SCOPED_TRACE(id);
        controller->after.clear();
        Ref<FakeTask> task = startFake();
        task->status = CopyStatus::Copying;
        task->total = 20480;
        task->done = 100;
        second(2);
        task->errorCode = 0x1000;
        second();
        EXPECT_EQ((std::vector<std::string> { t(TextNo::copyFailedTitle) }), newBoxes());
        second(5);
        EXPECT_TRUE(newBoxes().empty()) << "asked once";
        task->calls.clear();
        answer(id);
        if (id == 1) {
            EXPECT_EQ((std::vector<std::string> { "resume" }), task->calls);
            task->errorCode = 0;
            task->finished = true;
            second();
            EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
            // The seconds of the question count nowhere.
            EXPECT_EQ(4u, controller->report()->elapsedSeconds);
        } else {
            EXPECT_EQ((std::vector<std::string> { "cancel" }), task->calls);
            EXPECT_EQ(t(TextNo::statusStopped), screen().status);
            EXPECT_EQ((std::vector<std::string> { t(TextNo::wipeTitle) }), newBoxes());
        }
        EXPECT_FALSE(running());
    }
}

// An image task that refused from the start (a finished task with its reason)
// ends the copy screen with its box and "Copy stopped."; answering it leads on once, and no second
// box follows.
TEST_F(RunningCopyTest, RefusedImageTaskEndsWithItsReason)
{
    startCopy(FailedImageTask::create(0x1003));
    second();
    EXPECT_EQ((std::vector<std::string> { t(TextNo::copyFailedTitle) }), newBoxes());
    EXPECT_FALSE(running());
    // It did not finish.
    EXPECT_EQ(t(TextNo::statusStopped), screen().status);
    answer(1);
    EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
    second(3);
    EXPECT_TRUE(newBoxes().empty());
    EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
}

// The end is noticed once: the report is filled, the steps after the copy start
// directly or, after a fatal error, behind its box; late answers change nothing.
// A task that ended on an error verified nothing to the end, whatever it says.
TEST_F(RunningCopyTest, TheEndIsNoticedOnce)
{
    for (uint32_t code : { 0u, 0x80000005u }) {
        SCOPED_TRACE(code);
        controller->after.clear();
        Ref<FakeTask> task = startFake();
        task->status = CopyStatus::Copying;
        task->total = 20480;
        second(2);
        task->done = 20480;
        task->copyDone = true;
        task->status = CopyStatus::Done;
        task->errorCode = code;
        task->verify = true;
        task->verified = true;
        task->verifyReadErrors = 3;
        task->finished = true;
        second();
        EXPECT_EQ(controller->report()->verified, code == 0);
        EXPECT_EQ(controller->report()->verifyReadErrors, 3u);
        Screen shown = screen();
        // An end on an error is no finished copy.
        EXPECT_EQ(t(code == 0 ? TextNo::statusFinished : TextNo::statusStopped), shown.status);
        EXPECT_EQ("100%", shown.percent);
        EXPECT_EQ(grouped(20480), shown[TextNo::blocksDoneCaption]);
        EXPECT_EQ(3u, controller->report()->elapsedSeconds);
        EXPECT_EQ(20480u, controller->report()->blocks);
        if (code != 0) {
            EXPECT_EQ((std::vector<std::string> { t(TextNo::copyFailedTitle) }), newBoxes());
            EXPECT_TRUE(controller->after.empty());
            answer(1);
        }
        EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
        task->calls.clear();
        controller->resume();
        controller->stopCopy();
        Ref<WizardControl>(controller)->requestCancel();
        second(3);
        EXPECT_TRUE(task->calls.empty());
        EXPECT_TRUE(newBoxes().empty());
        EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
    }
}

// An image of a source whose file system is larger than the source itself: the
// task says so from before its first write, which asks nothing and stops
// nothing; the copy ends as a copy and the report tells.
TEST_F(RunningCopyTest, AnImageOfAnInconsistentSourceEndsAsACopy)
{
    Ref<FakeTask> task = startFake();
    task->status = CopyStatus::Copying;
    task->total = 20480;
    task->errorCode = CopyError::ImageOfInconsistentSource;
    second(2);
    EXPECT_TRUE(newBoxes().empty());
    EXPECT_TRUE(running());
    task->done = 20480;
    task->copyDone = true;
    task->status = CopyStatus::Done;
    task->finished = true;
    second();
    EXPECT_TRUE(newBoxes().empty());
    EXPECT_EQ(t(TextNo::statusFinished), screen().status);
    EXPECT_EQ((std::vector<std::string> { "finishCopy" }), controller->after);
    Ref<CopyReport> report = controller->report();
    EXPECT_EQ(report->endCode, 0u);
    EXPECT_TRUE(report->copyDone);
    EXPECT_TRUE(report->sourceInconsistent);
}

// The report names the source drive and the block ranges the copy was limited to.
TEST_F(RunningCopyTest, ReportNamesTheSourceAndTheRanges)
{
    walkToCopyScreen();
    Ref<WizardWindow> wizard = controller->wizard();
    wizard->setOption(13, true);
    wizard->setSourceNumbers(8, 2047);
    wizard->setOption(21, true);
    wizard->setTargetNumbers(0, 4095);
    Ref<FakeTask> task(new FakeTask());
    startWith(task);
    task->finished = true;
    second();
    Ref<CopyReport> report = controller->report();
    EXPECT_EQ(str(numberedWithSize(DriveList::disk(0), 0)), str(report->sourceDriveText));
    EXPECT_FALSE(report->sourcePartitionText);
    EXPECT_EQ("8 " + t(TextNo::rangeTextTo) + " 2047 (" + str(mibOfSectors(2040)) + " MB) ",
              str(report->sourceRangeText));
    EXPECT_EQ("0 " + t(TextNo::rangeTextTo) + " 4095 (" + str(mibOfSectors(4096)) + " MB) ",
              str(report->targetRangeText));
    EXPECT_EQ(1u, report->sourceKind);
    EXPECT_EQ(1u, report->targetKind);
}

}
