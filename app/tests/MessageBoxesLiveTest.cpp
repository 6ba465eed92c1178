// The message boxes on the real standard dialog: scripted keys and clicks answer
// them, the answers reach the controller and the boxes close.
#include "app/dialogs/MessageBoxes.h"

#include "app/tests/MessageBoxFixtures.h"

#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace WidgetKeys;

class MessageBoxesLiveTest : public CompoundHarness {
protected:
    MessageBoxesLiveTest()
    {
        setUpCompoundLibrary(files, true);
        setNumberedCatalogue();
    }
    ~MessageBoxesLiveTest() override
    {
        for (Ref<Frame> const& shown : popups())
            shown->visible(false);
        MessageBoxes::release();
        TextCatalog::setGlobal(Ref<TextCatalog>());
    }

    // The one box open now, painted and read by the user for the time a box takes no input.
    Ref<Frame> openBox()
    {
        std::vector<Ref<Frame>> const shown = popups();
        EXPECT_EQ(shown.size(), 1u);
        now += StdDialog::inputGuardMs;
        return shown.empty() ? Ref<Frame>() : shown.back();
    }

    // A press and release inside button i of the box's button bar.
    void clickButton(Ref<Frame> const& box, uint32_t i)
    {
        Ref<Comp> const panel = box->content()->comp()->child(0)->comp();
        Point const p = panel->child(1)->comp()->child(i)->comp()->screenPos();
        pointer(box, MouseEv::move, p.x + 2, p.y + 2);
        pointer(box, MouseEv::press, p.x + 2, p.y + 2);
        pointer(box, MouseEv::release, p.x + 2, p.y + 2);
    }

    FakeEmbeddedFiles files { kernel };
    Ref<RecordingController> controller { new RecordingController() };
};

}

TEST_F(MessageBoxesLiveTest, KeysAndClicksAnswerTheBoxes)
{
    struct Case {
        char const* name;
        void (*open)(Ref<Frame>, Ref<RecordingController>);
        std::vector<uint32_t> keys;
        int click; // button index, -1 none
        char const* call;
    } const cases[] = {
        { "tables: enter",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { enter },
          -1,
          "adjustPartitionTables 00" },
        { "tables: right, enter",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { right, enter },
          -1,
          "adjustPartitionTables 10" },
        { "tables: escape",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { escape },
          -1,
          "adjustPartitionTables 01" },
        { "summary: start",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::copySummary(f, c, Ref<CopySetup>()); },
          {},
          1,
          "setupCopy 1110" },
        { "cancel: escape",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askCancelCopy(f, c, true); },
          { escape },
          -1,
          "resume" },
        { "cancel: stop",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askCancelCopy(f, c, false); },
          {},
          1,
          "stopCopy" },
        { "quit: no", [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askQuit(f, c); }, {}, 1, "" },
        { "notice: enter",
          [](Ref<Frame> f, Ref<RecordingController>) { MessageBoxes::sourceDriveMissing(f); },
          { enter },
          -1,
          "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        controller->calls.clear();
        c.open(frame, controller);
        Ref<Frame> const box = openBox();
        ASSERT_TRUE(box);
        for (uint32_t code : c.keys)
            key(box, code);
        if (c.click >= 0)
            clickButton(box, uint32_t(c.click));
        EXPECT_EQ(controller->calls,
                  std::string(c.call).empty() ? std::vector<std::string>() : std::vector<std::string> { c.call });
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(popups().empty());
    }
}

// A box stays until answered: opening it does not wait, and the controller hears
// nothing until the user acts.
TEST_F(MessageBoxesLiveTest, BoxesDoNotBlock)
{
    MessageBoxes::askQuit(frame, controller);
    MessageBoxes::sourceDriveMissing(frame);
    EXPECT_EQ(popups().size(), 2u);
    now += StdDialog::inputGuardMs;
    EXPECT_TRUE(controller->calls.empty());
    key(popups().front(), enter);
    EXPECT_EQ(controller->calls, std::vector<std::string> { "finishProgram" });
    EXPECT_EQ(popups().size(), 1u);
}

// A second click that reaches a box already answered (its press and release were
// on their way when the first click closed it) answers nothing: the copy's set-up
// runs once.
TEST_F(MessageBoxesLiveTest, AClickOnAnAnsweredBoxAnswersNothing)
{
    MessageBoxes::copySummary(frame, controller, Ref<CopySetup>());
    Ref<Frame> const box = openBox();
    ASSERT_TRUE(box);
    clickButton(box, 1);
    EXPECT_FALSE(box->isVisible());
    clickButton(box, 1);
    EXPECT_EQ(controller->calls, std::vector<std::string> { "setupCopy 1110" });
}

// An answered box is gone before its answer runs, however long that takes; a
// second click made meanwhile, reaching the windows once the answer ran, answers
// nothing: the question the answer opened waits for its own answer.
TEST_F(MessageBoxesLiveTest, AnAnsweredBoxClosesBeforeItsAnswerRuns)
{
    class SlowSetup : public RecordingController {
    public:
        explicit SlowSetup(std::function<void()> run)
            : m_run(std::move(run))
        {
        }
        void setupCopy(bool a, bool b, bool c, bool d) override
        {
            RecordingController::setupCopy(a, b, c, d);
            m_run();
        }

    private:
        std::function<void()> m_run;
    };
    Ref<Frame> summary;
    bool summaryShown = true;
    uint32_t secondClickAt = 0;
    Ref<SlowSetup> slow(new SlowSetup([&] {
        summaryShown = summary->isVisible();
        // The set-up takes a while; the second click is made meanwhile.
        now += 400;
        secondClickAt = now;
        now += 400;
        MessageBoxes::askResize(frame, 0, Ref<String>());
    }));
    MessageBoxes::setAnswerControl(slow);
    MessageBoxes::copySummary(frame, slow, Ref<CopySetup>());
    summary = openBox();
    ASSERT_TRUE(summary);
    Ref<Comp> const startButton = summary->content()->comp()->child(0)->comp()->child(1)->comp()->child(1)->comp();
    Point const start(summary->pos().x + startButton->screenPos().x + 2,
                      summary->pos().y + startButton->screenPos().y + 2);

    clickButton(summary, 1);
    EXPECT_FALSE(summaryShown);
    EXPECT_FALSE(summary->isVisible());
    std::vector<Ref<Frame>> const shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    Ref<Frame> const resize = shown.back();
    // The second click reaches the windows after the set-up, as queued input does:
    // the main window at Start copy's place, and the question at each of its
    // buttons, wherever the question lies.
    std::vector<std::pair<Ref<Frame>, Point>> clicks { { frame,
                                                         Point(start.x - frame->pos().x, start.y - frame->pos().y) } };
    Ref<Comp> const bar = resize->content()->comp()->child(0)->comp()->child(1)->comp();
    for (uint32_t i = 0; i < bar->count(); ++i) {
        Point const at = bar->child(i)->comp()->screenPos();
        clicks.push_back({ resize, Point(at.x + 2, at.y + 2) });
    }
    for (auto const& [window, in] : clicks) {
        for (uint32_t id : { MouseEv::move, MouseEv::press, MouseEv::release })
            window->input(Ref<Object>(), Ref<Event>(new MouseEv(id, in, Point(), 0, secondClickAt)));
    }
    EXPECT_TRUE(resize->isVisible());
    EXPECT_EQ(slow->calls, std::vector<std::string> { "setupCopy 1110" });
    now += StdDialog::inputGuardMs;
    clickButton(resize, 2);
    EXPECT_EQ(slow->calls, (std::vector<std::string> { "setupCopy 1110", "setupCancelled" }));
    EXPECT_FALSE(resize->isVisible());
}
