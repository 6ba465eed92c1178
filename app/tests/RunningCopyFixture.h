#pragma once

// The running copy on the real toolkit: the controller starts a task double (or
// the engine's task) through setupCopy, the refresh timer runs on a scripted
// clock, the copy screen is read from what it draws, and the message boxes are
// answered as the user would.
#include "app/controller/AppController.h"

#include "app/dialogs/MessageBoxes.h"
#include "app/dialogs/ScanWaitBox.h"
#include "app/model/TextFormat.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/DriveListFixture.h"
#include "app/wizard/DriveSelectPage.h"
#include "app/wizard/PartitionSelectPage.h"
#include "gui/base/AppImpl.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/base/tests/TestFont.h"
#include "gui/widgets/DialogEv.h"
#include "gui/widgets/WidgetFont.h"
#include "runtime/services/TextNumbers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// A task whose counters and states the test sets; it notes the calls it gets.
class FakeTask : public CopyTask {
public:
    void start() override { calls.push_back("start"); }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void cancel() override
    {
        calls.push_back("cancel");
        finished = finished || endsOnCancel;
    }
    void setThrottle(uint32_t, uint32_t) override {}
    uint32_t getTimeSpent() override { return 0; }
    uint32_t getTotalBlocks() override { return total; }
    uint32_t getBlocksDone() override { return done; }
    uint32_t getStatus() override { return status; }
    bool isFinished() override { return finished; }
    uint32_t getReadErrors() override { return readErrors; }
    uint32_t getWriteErrors(uint32_t target) override
    {
        return target < targetWriteErrors.size() ? targetWriteErrors[target] : writeErrors;
    }
    uint32_t getTotalWriteErrors() override { return writeErrors; }
    uint32_t getVerifyErrors(uint32_t) override { return verifyErrors; }
    uint32_t getTotalVerifyErrors() override { return verifyErrors; }
    uint32_t getVerifyReadErrors(uint32_t) override { return 0; }
    uint32_t getTotalVerifyReadErrors() override { return verifyReadErrors; }
    void wake() override {}
    bool getVerify() override { return verify; }
    void setVerify(bool on) override { verify = on; }
    uint32_t getBufferBytes() override { return 0x10000; }
    uint32_t getBufferBlocks() override { return 0x80; }
    bool isVerified() override { return verified; }
    bool isCopyDone() override { return copyDone; }
    uint32_t getErrorCode() override { return errorCode; }

    uint32_t total = 0;
    uint32_t done = 0;
    uint32_t status = CopyStatus::Idle;
    bool finished = false;
    uint32_t readErrors = 0;
    uint32_t writeErrors = 0;
    uint32_t verifyErrors = 0;
    uint32_t verifyReadErrors = 0;
    bool verify = false;
    bool verified = false;
    bool copyDone = false;
    uint32_t errorCode = 0;
    // A cancelled task ends at once, or only when the test says so.
    bool endsOnCancel = true;
    // Write errors per target (else every target has writeErrors).
    std::vector<uint32_t> targetWriteErrors;
    std::vector<std::string> calls;
};

// The controller with the task the test gives, and the steps after the copy
// noted (and taken when the test wants the whole road).
class TaskController : public AppController {
public:
    Ref<CopyTask> next;
    std::vector<std::string> after;
    bool takeAfterSteps = false;
    // The steps of an earlier copy end as its report would end them.
    void endCopy() { closeCopy(); }

    void finishCopy() override
    {
        after.push_back("finishCopy");
        if (takeAfterSteps)
            AppController::finishCopy();
    }
    void afterCopy() override
    {
        after.push_back("afterCopy");
        if (takeAfterSteps)
            AppController::afterCopy();
    }

protected:
    // The engine's task when the test gives none.
    Ref<CopyTask> buildTask(CopyPlan const& plan, Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets) override
    {
        return next ? next : AppController::buildTask(plan, source, targets);
    }
};

// A box that writes down its lines and buttons in order and passes all on to
// the real one.
class RecordingBox : public StdDialog {
public:
    explicit RecordingBox(Ref<StdDialog> box)
        : m_box(std::move(box))
    {
    }
    void addText(Ref<String> text, Ref<Font> font, uint32_t color) override
    {
        lines.push_back(str(text));
        m_box->addText(text, font, color);
    }
    void addText(Ref<String> text, Ref<Font> font) override
    {
        lines.push_back(str(text));
        m_box->addText(text, font);
    }
    void addText(Ref<String> text) override
    {
        lines.push_back(str(text));
        m_box->addText(text);
    }
    void setIconImage(Ref<Image> image) override { m_box->setIconImage(image); }
    void setIcon(uint32_t kind) override { m_box->setIcon(kind); }
    void addButton(Ref<String> text) override
    {
        lines.push_back(str(text));
        m_box->addButton(text);
    }
    void show() override { m_box->show(); }
    void hide() override { m_box->hide(); }
    Ref<Frame> frame() override { return m_box->frame(); }
    Ref<EventNode> onDialog() override { return m_box->onDialog(); }

    // The lines, then the buttons, as given.
    std::vector<std::string> lines;

private:
    Ref<StdDialog> m_box;
};

struct Box {
    std::string title;
    Ref<RecordingBox> dialog;
};
inline std::vector<Box> s_boxes;

inline Ref<StdDialog> recordBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<StdDialog> box = StdDialog::create(parent, title, flags);
    Ref<RecordingBox> recording = box ? Ref<RecordingBox>(new RecordingBox(box)) : Ref<RecordingBox>();
    s_boxes.push_back({ str(title), recording });
    return Ref<StdDialog>(recording);
}

inline std::string t(uint32_t number)
{
    return "T" + std::to_string(number);
}

// What the copy screen shows: the value under each caption, the percentage and
// the status line ("" for none).
struct Screen {
    std::map<std::string, std::string> values;
    std::string percent;
    std::string status;
    std::string operator[](uint32_t caption) const
    {
        auto found = values.find(t(caption) + ":");
        return found == values.end() ? "?" : found->second;
    }
};

class RunningCopyTest : public ::testing::Test {
protected:
    RunningCopyTest()
    {
        kernel.reset();
        hostedAnswer() = false;
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            uint32_t const which = block.sysArgs[0];
            block.result = which == 0 ? TestClock::now() : which == 6 ? 1000 : 0;
            block.errorCode = 0;
        });
        TestClock::now() = 50000;
        fontSet(Ref<Font>(new TestFont()));
        Ref<TextCatalog> catalogue = TextCatalog::create(TextNo::catalogueSize);
        for (uint32_t n = 0; n < TextNo::catalogueSize; ++n)
            catalogue->setText(n, String::create(t(n).c_str()));
        TextCatalog::setGlobal(catalogue);
        app = AppImpl::create();
        app->lock();
        signals = DriveList::ScanSignals::create();
        EXPECT_TRUE(DriveList::setUp(signals));
        listPlainDrives(3);
        MessageBoxes::setDialogMaker(recordBox);
        controller = Ref<TaskController>(new TaskController());
        controller->buildWindow();
        s_boxes.clear();
    }
    ~RunningCopyTest() override
    {
        controller->releaseParts();
        controller->next.release();
        // The wizard window outlives the parts and keeps the controller: its
        // notes go now.
        std::vector<std::string>().swap(controller->after);
        controller.release();
        s_boxes.clear();
        MessageBoxes::setDialogMaker(nullptr);
        MessageBoxes::release();
        DriveList::replace(TList<Ref<Disk>>::create());
        app->unlock();
        TextCatalog::setGlobal(Ref<TextCatalog>());
        fontSet(Ref<Font>());
        kernel.reset();
    }

    // Drive 0 to drive 1 (or to the drives given, several through the page's
    // Manymove box; with kind 2 the first partition of each) through the
    // wizard's steps (a used-area copy when keen), up to the copy screen.
    void walkToCopyScreen(bool keen = false, std::vector<int32_t> const& targets = { 1 }, uint32_t kind = 1)
    {
        endEarlierCopy();
        Ref<WizardWindow> wizard = controller->wizard();
        // A fresh set-up after an earlier copy of the same test.
        if (controller->step() != 0)
            controller->resetSetup();
        wizard->setKinds(kind, kind, false);
        controller->resumeStep();
        wizard->selectSource(0);
        controller->resumeStep();
        if (targets.size() == 1) {
            wizard->selectTarget(uint32_t(targets[0]));
        } else {
            Ref<ContainerInt> page = wizard->page();
            Ref<TextCheckButton> manymove = checkBoxOf(page->comp(), "Manymove");
            auto* drives = dynamic_cast<DriveSelectPage*>(page.get());
            auto* partitions = dynamic_cast<PartitionSelectPage*>(page.get());
            ASSERT_TRUE(manymove && (drives || partitions));
            manymove->selected(true);
            for (int32_t target : targets) {
                if (drives)
                    drives->selectDrive(target);
                else
                    partitions->selectPartition(target, 0);
            }
        }
        controller->resumeStep();
        ASSERT_EQ(3u, controller->step());
        wizard->setOption(23, keen);
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
    }
    // A copy started earlier in the test ends as its report would end it (a task
    // double ends at once), so that the wizard takes a new set-up.
    void endEarlierCopy()
    {
        Ref<CopyTask> task = controller->task();
        if (!task || !controller->copyInHand())
            return;
        if (auto* fake = dynamic_cast<FakeTask*>(task.get()))
            fake->finished = true;
        if (!task->isFinished())
            return;
        controller->refreshTimer()->stop();
        controller->endCopy();
    }
    // The start with this task (the engine's when empty).
    void startWith(Ref<CopyTask> task, bool resize = false)
    {
        controller->next = task;
        controller->setupCopy(false, false, false, resize);
        ASSERT_TRUE(controller->task());
        if (task) {
            ASSERT_EQ(task, controller->task());
        }
    }
    void startCopy(Ref<CopyTask> task, bool keen = false)
    {
        walkToCopyScreen(keen);
        startWith(task);
    }
    Ref<FakeTask> startFake()
    {
        Ref<FakeTask> task(new FakeTask());
        startCopy(task);
        return task;
    }

    // The clock one second on, with the timers that fall due.
    void second(uint32_t count = 1)
    {
        for (uint32_t i = 0; i < count; ++i) {
            TestClock::now() += 1000;
            Scheduler::get()->runDue();
        }
    }

    Screen screen()
    {
        app->pass();
        Ref<ContainerInt> page = controller->wizard()->page();
        Ref<DrawingSurface> surface(new DrawingSurface());
        CompImpl::of(controller->frame()->content())->setSurface(surface);
        CompImpl::of(page)->paint(false);
        CompImpl::of(controller->frame()->content())->setSurface(Ref<DrawSurface>());
        Screen out;
        std::string caption;
        bool afterBuffer = false;
        for (std::string const& line : surface->drawn) {
            if (line.compare(0, 6, "text '") != 0)
                continue;
            std::string const text = line.substr(6, line.find('\'', 6) - 6);
            if (text.back() == ':') {
                caption = text;
                out.values[caption] = "";
            } else if (text.back() == '%') {
                out.percent = text;
            } else if (afterBuffer) {
                out.status = text;
            } else if (!caption.empty()) {
                out.values[caption] = text;
                afterBuffer = caption == t(TextNo::bufferCaption) + ":";
            }
        }
        return out;
    }

    // The titles of the boxes shown since the last look.
    std::vector<std::string> newBoxes()
    {
        std::vector<std::string> titles;
        for (size_t i = seenBoxes; i < s_boxes.size(); ++i)
            titles.push_back(s_boxes[i].title);
        seenBoxes = s_boxes.size();
        return titles;
    }
    // The answer of the user to the newest box: button id, 0 closed.
    void answer(uint32_t id)
    {
        ASSERT_FALSE(s_boxes.empty());
        Ref<StdDialog> box(s_boxes.back().dialog);
        box->onDialog()->fire(Ref<Event>(new DialogEv(Ref<Object>(box), id)));
    }
    bool running() { return controller->wizard()->isCopyRunning(); }

    FakeKernel& kernel = FakeKernel::start();
    Ref<AppImpl> app;
    Ref<DriveList::ScanSignals> signals;
    Ref<TaskController> controller;
    size_t seenBoxes = 0;
};

inline std::string grouped(uint32_t n)
{
    return str(groupedNumber(n));
}
inline std::string duration(uint32_t seconds)
{
    return str(durationText(seconds));
}
inline std::string speed(uint32_t kib)
{
    return str(speedText(kib));
}
