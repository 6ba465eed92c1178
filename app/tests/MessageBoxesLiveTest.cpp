// The message boxes on the real standard dialog: scripted keys and clicks answer
// them, the answers reach the controller and the boxes close.
#include "app/dialogs/MessageBoxes.h"

#include "app/tests/MessageBoxFixtures.h"

#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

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

    // The one box open now.
    Ref<Frame> openBox()
    {
        std::vector<Ref<Frame>> const shown = popups();
        EXPECT_EQ(shown.size(), 1u);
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
