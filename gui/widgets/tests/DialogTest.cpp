#include "gui/widgets/Dialog.h"
#include "gui/base/AppImpl.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/widgets/DialogEv.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts the key presses a component hears and the dialog results fired.
class Heard : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (KeyEv::cast(event))
            ++keys;
        if (Ref<DialogEv> result = DialogEv::cast(event))
            results.push_back(result->id());
    }
    int keys = 0;
    std::vector<uint32_t> results;
};

class Sizes : public Object, public CompSizer {
public:
    void size(Dim* out, uint32_t) override { *out = wanted; }
    Dim wanted;
};

class DialogTest : public ::testing::Test {
protected:
    DialogTest()
    {
        app = AppImpl::create();
        parent = Frame::create(String::create("parent"));
        Ref<Comp> field = Comp::create();
        field->setFocusable(true);
        field->onKeyPress()->ins(heard);
        parent->content()->comp()->ins(field);
    }

    // Whether a key typed into the parent reaches its focused component.
    bool parentTakesKeys()
    {
        int const before = heard->keys;
        parent->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, 41, 0, 0, ++time)));
        return heard->keys != before;
    }

    static bool shown(Ref<Dialog> const& dialog)
    {
        return dialog->frame()->isVisible() && dialog->frame()->impl()->win()->keptAbove();
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<AppImpl> app;
    Ref<Frame> parent;
    Ref<Heard> heard { new Heard() };
    uint32_t time = 0;
};

// Show and hide change the parent's block count once each, however often they
// are called; a dialog that is not modal never blocks.
TEST_F(DialogTest, ModalDialogBlocksItsParentWhileOpen)
{
    ASSERT_TRUE(parentTakesKeys());
    Ref<Dialog> modal = Dialog::create(parent, String::create("modal"), Dialog::modal);
    ASSERT_TRUE(modal);
    EXPECT_FALSE(shown(modal));
    struct Step {
        bool show;
        bool blocked;
    };
    Step const steps[] = { { true, true },   { true, true }, { false, false },
                           { false, false }, { true, true }, { false, false } };
    int index = 0;
    for (Step const& step : steps) {
        if (step.show)
            modal->show();
        else
            modal->hide();
        EXPECT_EQ(shown(modal), step.show) << index;
        EXPECT_EQ(parentTakesKeys(), !step.blocked) << index;
        ++index;
    }

    Ref<Dialog> plain = Dialog::create(parent, String::create("plain"), 0);
    plain->show();
    EXPECT_TRUE(shown(plain));
    EXPECT_TRUE(parentTakesKeys());
    plain->hide();

    Ref<Dialog> orphan = Dialog::create(Ref<Frame>(), String::create("orphan"), Dialog::modal);
    orphan->show();
    EXPECT_TRUE(shown(orphan));
    orphan->hide();
    EXPECT_FALSE(orphan->frame()->isVisible());
    EXPECT_TRUE(parentTakesKeys());
}

TEST_F(DialogTest, CloseBoxLeavesTheDialogOpen)
{
    Ref<Dialog> dialog = Dialog::create(parent, String::create("ask"), Dialog::modal | Dialog::frameStyle);
    EXPECT_EQ(dialog->frame()->style(), 4u);
    dialog->show();
    dialog->frame()->impl()->windowEvent(WindowEv(WindowEv::closeRequest));
    EXPECT_TRUE(dialog->frame()->isVisible());
    EXPECT_FALSE(parentTakesKeys());
    dialog->hide();
    EXPECT_TRUE(parentTakesKeys());
}

// Each show sizes the dialog to its content and centres it on the 640 x 480
// screen; content larger than the screen starts at its edge.
TEST_F(DialogTest, CentredDialogFitsItsContentAtEveryShow)
{
    Ref<Dialog> dialog = Dialog::create(parent, String::create("centred"), Dialog::centred);
    Ref<Sizes> sizes(new Sizes());
    dialog->comp()->setSizer(sizes);
    EXPECT_TRUE(dialog->comp()->is(dialog->frame()->content()));
    struct Step {
        Dim content;
        Point at;
    };
    Step const steps[] = {
        { Dim(100, 60), Point(270, 210) },
        { Dim(101, 61), Point(269, 209) },
        { Dim(700, 480), Point(0, 0) },
        { Dim(640, 10), Point(0, 235) },
    };
    int index = 0;
    for (Step const& step : steps) {
        sizes->wanted = step.content;
        CompImpl::of(dialog->comp())->invalidateLayout(true);
        dialog->pos(5, 5);
        dialog->show();
        EXPECT_TRUE(dialog->size().equal(step.content)) << index;
        EXPECT_TRUE(dialog->pos().equal(step.at)) << index;
        dialog->hide();
        ++index;
    }

    // Without the flag the dialog keeps the place and size it was given.
    Ref<Dialog> placed = Dialog::create(parent, String::create("placed"), 0);
    placed->pos(12, 34);
    placed->size(Dim(50, 40));
    placed->show();
    EXPECT_TRUE(placed->pos().equal(Point(12, 34)));
    EXPECT_TRUE(placed->size().equal(Dim(50, 40)));
}

// The dialog raises nothing itself; its content's code fires results on its channel.
TEST_F(DialogTest, ResultsTravelOnTheDialogChannel)
{
    Ref<Dialog> dialog = Dialog::create(parent, String::create("results"), Dialog::modal);
    Ref<EventNode> channel = dialog->onDialog();
    ASSERT_TRUE(channel);
    EXPECT_EQ(dialog->onDialog(), channel);
    channel->ins(heard);
    dialog->show();
    dialog->hide();
    EXPECT_TRUE(heard->results.empty());
    channel->fire(Ref<Event>(new DialogEv(Ref<Object>(dialog), 3)));
    EXPECT_EQ(heard->results, (std::vector<uint32_t> { 3 }));
}

// A click on the parent that a modal dialog blocks gives the parent the keyboard,
// as the window manager gives it to every window clicked; an open modal dialog
// takes it back, so that its keys (Escape, Enter) and the look of its focused
// button stay. A dialog that is not modal, or no longer open, leaves it there.
TEST_F(DialogTest, AnOpenModalDialogTakesTheKeyboardBackFromTheParentItBlocks)
{
    struct Case {
        char const* what;
        uint32_t flags;
        bool open;
        bool takesItBack;
    } const cases[] = {
        { "modal and open", Dialog::modal, true, true },
        { "modal, hidden again", Dialog::modal, false, false },
        { "not modal", 0, true, false },
    };
    Ref<WinGroup> const group = app->winGroup();
    ASSERT_TRUE(group);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Dialog> dialog = Dialog::create(parent, String::create("ask"), c.flags);
        dialog->show();
        if (!c.open)
            dialog->hide();
        // The click: the window manager gives the parent the keyboard and tells the
        // parent so, which the messenger hands on as a window event.
        parent->winOp5();
        WinMessage message;
        while (group->receive(&message)) {}
        parent->impl()->windowEvent(WindowEv(WindowEv::activated));
        bool takenBack = false;
        while (group->receive(&message))
            takenBack = takenBack
                || (message.kind == WinMessageKind::activated && message.window == dialog->frame()->winId());
        EXPECT_EQ(takenBack, c.takesItBack);
        dialog->hide();
    }
}

}
