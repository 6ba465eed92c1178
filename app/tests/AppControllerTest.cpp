#include "app/controller/AppController.h"
#include "app/dialogs/MessageBoxes.h"
#include "gui/base/AppImpl.h"
#include "gui/base/CompImpl.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/DialogEv.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>

#include <string>
#include <vector>

namespace {

std::string placeOf(Ref<ContainerInt> const& item)
{
    CompImpl* at = CompImpl::of(item);
    return std::to_string(at->pos().x) + "," + std::to_string(at->pos().y) + " " + std::to_string(at->size().width)
        + "x" + std::to_string(at->size().height);
}

// The boxes the message boxes made, with their parent as it was then.
struct MadeBox {
    Ref<Frame> parent;
    bool parentVisible;
    Ref<StdDialog> box;
};
std::vector<MadeBox> s_boxes;

Ref<StdDialog> recordBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<StdDialog> box = StdDialog::create(parent, title, flags);
    s_boxes.push_back({ parent, parent && parent->isVisible(), box });
    return box;
}

class AppControllerTest : public ::testing::Test {
protected:
    AppControllerTest()
    {
        app = AppImpl::create();
        controller = Ref<AppController>(new AppController());
        MessageBoxes::setDialogMaker(recordBox);
    }
    ~AppControllerTest() override
    {
        controller->releaseParts();
        s_boxes.clear();
        MessageBoxes::setDialogMaker(nullptr);
        MessageBoxes::release();
        kernel.reset();
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<AppImpl> app;
    Ref<AppController> controller;
};

TEST_F(AppControllerTest, TheMainFrameExistsOnlyOnceTheWindowIsBuilt)
{
    Ref<AppController> made = makeController();
    ASSERT_TRUE(made);
    EXPECT_EQ(getController(), made);
    EXPECT_FALSE(getMainFrame());
    app->lock();
    made->buildWindow();
    app->unlock();
    EXPECT_TRUE(getMainFrame());
    EXPECT_EQ(getMainFrame(), made->frame());
    made->releaseParts();
}

// 640 x 480 at the screen's corner, shown; the root fills it with the logo strip,
// the summary and the wizard from top to bottom.
TEST_F(AppControllerTest, TheMainWindowStacksStripSummaryAndWizard)
{
    ASSERT_TRUE(app);
    app->lock();
    controller->buildWindow();
    Ref<Frame> frame = controller->frame();
    ASSERT_TRUE(frame);
    app->pass();
    app->unlock();

    EXPECT_EQ(frame->pos().x, 0);
    EXPECT_EQ(frame->pos().y, 0);
    EXPECT_EQ(frame->size().width, 640u);
    EXPECT_EQ(frame->size().height, 480u);
    EXPECT_TRUE(frame->isVisible());
    ASSERT_TRUE(controller->root());
    Ref<Comp> root = controller->root()->comp();
    EXPECT_EQ(root->parent(), frame->content()->comp());
    ASSERT_EQ(root->count(), 3u);
    EXPECT_TRUE(root->child(0)->comp()->is(controller->logoStrip()));
    EXPECT_TRUE(root->child(1)->comp()->is(controller->summary()->comp()));
    EXPECT_TRUE(root->child(2)->comp()->is(controller->wizard()->comp()));
    EXPECT_EQ(placeOf(root), "0,0 640x480");
    int32_t const wizardTop = CompImpl::of(controller->wizard())->pos().y;
    EXPECT_GT(wizardTop, CompImpl::of(controller->summary())->pos().y);
    EXPECT_EQ(CompImpl::of(controller->summary())->pos().x, 10);
    EXPECT_EQ(controller->step(), 0u);
    EXPECT_TRUE(controller->refreshTimer());
    EXPECT_TRUE(controller->report());
}

// Next and Back stay within the steps: Back at the first step stays there, Next
// waits while no drive scan has finished; the wizard window follows. (The walk
// through the steps with chosen drives is the copy validation's test.)
TEST_F(AppControllerTest, NextAndBackWalkTheStepsWithinTheirEnds)
{
    app->lock();
    controller->buildWindow();
    app->unlock();
    Ref<WizardControl> control(controller);
    char const* const presses[] = { "back", "next", "back", "next" };
    for (char const* press : presses) {
        if (std::string(press) == "next")
            control->next();
        else
            control->back();
        EXPECT_EQ(controller->step(), 0u) << press;
        EXPECT_EQ(controller->wizard()->step(), 0u) << press;
    }
}

// The start-up notice comes once, over the main window that is already shown.
TEST_F(AppControllerTest, TheStartUpNoticeFollowsTheShownWindowOnce)
{
    app->lock();
    controller->buildWindow();
    app->unlock();
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].parent, controller->frame());
    EXPECT_TRUE(s_boxes[0].parentVisible);
}

// A press on the logo strip opens the product information over the main window,
// and the logo animates until the box is answered.
TEST_F(AppControllerTest, ThePressedLogoOpensProductInfoAndAnimatesUntilTheAnswer)
{
    app->lock();
    controller->buildWindow();
    EXPECT_FALSE(controller->logo()->animationRunning());
    controller->logoStrip()->onMousePress()->fire(Ref<Event>(new MouseEv(MouseEv::press, Point(3, 3), Point(), 0, 1)));
    ASSERT_EQ(s_boxes.size(), 2u);
    EXPECT_EQ(s_boxes[1].parent, controller->frame());
    EXPECT_TRUE(controller->logo()->animationRunning());
    s_boxes[1].box->onDialog()->fire(Ref<Event>(new DialogEv(Ref<Object>(s_boxes[1].box), 1)));
    EXPECT_FALSE(controller->logo()->animationRunning());
    app->unlock();
}

}
