#include "app/wizard/EndScreen.h"
#include "app/controller/AppController.h"
#include "app/controller/PowerOffExec.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/DriveListFixture.h"
#include "app/tests/FrameTexts.h"
#include "app/wizard/WizardWindow.h"
#include "gui/base/AppImpl.h"
#include "gui/widgets/DialogEv.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <utility>
#include <vector>

namespace {

// The boxes the message boxes made, with their parents.
std::vector<std::pair<Ref<Frame>, Ref<StdDialog>>> s_boxes;

Ref<StdDialog> recordBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<StdDialog> box = StdDialog::create(parent, title, flags);
    s_boxes.push_back({ parent, box });
    return box;
}

// Pointer events that reach the main frame, as "id x,y button".
class InputRecorder : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            seen.push_back(std::to_string(mouse->id()) + " " + std::to_string(mouse->pos().x) + ","
                           + std::to_string(mouse->pos().y) + " " + std::to_string(mouse->button()));
    }
    std::vector<std::string> seen;
};

class EndScreenTest : public AppWindowHarness {
protected:
    EndScreenTest()
    {
        answerHosting(kernel, false);
        // The host's machine commands are only written down; 0x8003 answers pending.
        kernel.setMachineCommand([this](uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t) {
            commands.push_back(command);
            return command == PowerOffExec::pendingCommand ? powerOffPending : 0u;
        });
        MessageBoxes::setDialogMaker(recordBox);
        app = AppImpl::create();
        controller = makeController();
        app->lock();
        controller->buildWindow();
        // The start-up notice is answered: its modal box holds the window's input.
        if (!s_boxes.empty())
            answer(s_boxes[0].second, 1);
        app->unlock();
        commands.clear();
    }
    ~EndScreenTest() override
    {
        dropFrameSurface(controller->frame());
        controller->releaseParts();
        s_boxes.clear();
        MessageBoxes::setDialogMaker(nullptr);
        MessageBoxes::release();
    }

    // The root's children, top to bottom: "strip", "summary", "wizard", "end", "spacer".
    std::vector<std::string> rootParts()
    {
        std::vector<std::string> out;
        Ref<Comp> root = controller->root()->comp();
        for (uint32_t i = 0; i < root->count(); ++i) {
            Ref<Comp> child = root->child(i)->comp();
            if (child->is(controller->logoStrip()))
                out.push_back("strip");
            else if (controller->summary() && child->is(controller->summary()->comp()))
                out.push_back("summary");
            else if (controller->wizard() && child->is(controller->wizard()->comp()))
                out.push_back("wizard");
            else if (controller->endScreen() && child->is(controller->endScreen()->comp()))
                out.push_back("end");
            else
                out.push_back("spacer");
        }
        return out;
    }

    static void answer(Ref<StdDialog> const& box, uint32_t button)
    {
        box->onDialog()->fire(Ref<Event>(new DialogEv(Ref<Object>(box), button)));
    }

    void keyToMain(uint32_t code, uint32_t flags)
    {
        controller->frame()->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, flags, 0, ++time)));
    }

    Ref<AppImpl> app;
    Ref<AppController> controller;
    std::vector<uint32_t> commands;
    uint32_t powerOffPending = 0;
    Ref<DrawingSurface> mainSurface { new DrawingSurface() };
};

}

// On the system's own medium the end screen takes the wizard's place for good;
// ending again keeps the same screen. Nothing asks the machine to stop.
TEST_F(EndScreenTest, EndingOnTheOwnSystemShowsTheEndScreenOnce)
{
    app->lock();
    controller->finishProgram();
    Ref<EndScreen> first = controller->endScreen();
    ASSERT_TRUE(first);
    EXPECT_EQ(rootParts(), (std::vector<std::string> { "strip", "end", "spacer" }));
    std::vector<std::string> const texts = frameTexts(controller->frame(), mainSurface);
    std::vector<std::string> endTexts;
    for (std::string const& text : texts)
        if (text == "T91" || text == "T92" || text == "T93")
            endTexts.push_back(text);
    EXPECT_EQ(endTexts, (std::vector<std::string> { "T91", "T92", "T93" }));
    controller->finishProgram();
    EXPECT_EQ(controller->endScreen(), first);
    EXPECT_EQ(rootParts(), (std::vector<std::string> { "strip", "end", "spacer" }));
    app->unlock();
    EXPECT_TRUE(commands.empty());
}

// On the host, ending the work asks the host to end the program; the window stays
// as it is until the host does.
TEST_F(EndScreenTest, EndingOnTheHostEndsTheProgram)
{
    answerHosting(kernel, true);
    app->lock();
    controller->finishProgram();
    app->unlock();
    EXPECT_EQ(commands, std::vector<uint32_t> { 0x8002 });
    EXPECT_FALSE(controller->endScreen());
    EXPECT_EQ(rootParts(), (std::vector<std::string> { "strip", "summary", "wizard" }));
}

// On a simulated machine whose hardware is gone there is nothing left to turn
// off: ending the work ends the program as on the host.
TEST_F(EndScreenTest, EndingOnAMachineWhoseHardwareIsGoneEndsTheProgram)
{
    hardwareGoneAnswer() = true;
    app->lock();
    controller->finishProgram();
    app->unlock();
    hardwareGoneAnswer() = false;
    EXPECT_EQ(commands, std::vector<uint32_t> { 0x8002 });
    EXPECT_FALSE(controller->endScreen());
    EXPECT_EQ(rootParts(), (std::vector<std::string> { "strip", "summary", "wizard" }));
}

// Ctrl+Alt+Delete on the end screen asks for the restart, with either Ctrl and
// either Alt and either Delete key; anything less does nothing.
TEST_F(EndScreenTest, CtrlAltDeleteOnTheEndScreenRestarts)
{
    struct Row {
        uint32_t flags;
        uint32_t key;
        bool restarts;
    } const rows[] = {
        { 0x10 | 0x80, 82, true },  { 0x20 | 0x100, 105, true }, { 0x10 | 0x100, 82, true },
        { 0x20 | 0x80, 105, true }, { 0x10, 82, false },         { 0x80, 82, false },
        { 0, 82, false },           { 0x10 | 0x80, 83, false },  { 0x30 | 0x180, 41, false },
    };
    app->lock();
    // A control of the wizard holds the focus when the work ends.
    controller->wizard()->next()->comp()->requestFocus();
    ASSERT_TRUE(controller->wizard()->next()->comp()->hasFocus());
    controller->finishProgram();
    for (Row const& row : rows) {
        commands.clear();
        keyToMain(row.key, row.flags);
        EXPECT_EQ(commands, row.restarts ? std::vector<uint32_t> { 0x4000 } : std::vector<uint32_t> {})
            << row.flags << " " << row.key;
    }
    app->unlock();
}

// Closing the main window asks about quitting; the quit answer ends the work: the
// end screen on the own system, the host's end of the program when hosted. The
// other answer leaves everything as it was.
TEST_F(EndScreenTest, CloseAsksAndTheQuitAnswerEnds)
{
    app->lock();
    controller->close();
    ASSERT_EQ(s_boxes.size(), 2u) << "the start-up notice, then the question";
    answer(s_boxes[1].second, 2);
    EXPECT_FALSE(controller->endScreen());

    answerHosting(kernel, true);
    controller->close();
    ASSERT_EQ(s_boxes.size(), 3u);
    EXPECT_EQ(s_boxes[2].first, controller->frame());
    answer(s_boxes[2].second, 1);
    EXPECT_EQ(commands, std::vector<uint32_t> { 0x8002 });
    EXPECT_FALSE(controller->endScreen());

    answerHosting(kernel, false);
    controller->close();
    ASSERT_EQ(s_boxes.size(), 4u);
    answer(s_boxes[3].second, 1);
    EXPECT_TRUE(controller->endScreen());
    EXPECT_EQ(rootParts(), (std::vector<std::string> { "strip", "end", "spacer" }));
    app->unlock();
}

// The power-off watcher looks at the host and, only while a power-off is pending,
// moves, presses and releases the primary button on the wizard's close button,
// where the layout put it in the main window.
TEST_F(EndScreenTest, APendingPowerOffClicksTheCloseButton)
{
    answerHosting(kernel, true);
    // The clicks carry the tick count, which is well past the window's start.
    TestClock::now() = 5000;
    app->lock();
    frameTexts(controller->frame(), mainSurface);
    // The header buttons' pictures are not loaded here: the button gets a size of its own.
    CompImpl* const close = impl(controller->wizard()->close());
    close->setSize(20, 20);
    Point const corner = close->screenPos();
    app->unlock();
    Ref<InputRecorder> recorder(new InputRecorder());
    controller->frame()->setInputHandler(recorder);
    Ref<PowerOffExec> watcher(new PowerOffExec());
    EXPECT_FALSE(watcher->poll());
    EXPECT_TRUE(recorder->seen.empty());
    EXPECT_EQ(commands, std::vector<uint32_t> { 0x8003 });
    powerOffPending = 1;
    EXPECT_TRUE(watcher->poll());
    ASSERT_EQ(recorder->seen.size(), 3u);
    for (size_t i = 0; i < recorder->seen.size(); ++i) {
        uint32_t id = 0, button = 9;
        int x = -1, y = -1;
        ASSERT_EQ(std::sscanf(recorder->seen[i].c_str(), "%u %d,%d %u", &id, &x, &y, &button), 4) << recorder->seen[i];
        EXPECT_EQ(id, (std::vector<uint32_t> { 2, 0, 1 })[i]);
        EXPECT_EQ(button, 0u);
        EXPECT_TRUE(x >= corner.x && x < corner.x + 20 && y >= corner.y && y < corner.y + 20)
            << recorder->seen[i] << " is off the close button at " << corner.x << "," << corner.y;
    }
    controller->frame()->setInputHandler(Ref<EventHdlr>());
}
