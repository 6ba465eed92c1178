// A working day of pop-ups in one process: message boxes, tool tips and menus
// opened and closed a thousand times leave no frame, window or memory behind.
#include "gui/base/Scheduler.h"
#include "gui/compound/Menu.h"
#include "gui/compound/StdDialog.h"
#include "gui/compound/tests/CompoundFiles.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/ToolTip.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/Heap.h"

namespace {

class PopupSoakTest : public CompoundHarness {
protected:
    PopupSoakTest() { addCompoundFiles(files); }

    void messageBox()
    {
        Ref<StdDialog> box = StdDialog::create(frame, String::create("Copy"), 4);
        ASSERT_TRUE(box);
        box->addText(String::create("The copy is done."));
        box->addButton(String::create("Ok"));
        box->show();
        ASSERT_TRUE(box->frame()->isVisible());
        box->hide();
    }

    // One tip of a control, shown and gone again.
    void toolTip()
    {
        target->onMouseEnter()->fire(Ref<Event>(new MouseEv(MouseEv::entered, now)));
        now += 1000;
        Scheduler::get()->runDue();
        ASSERT_EQ(app->frameCount(), frames + 1);
        target->onMouseLeave()->fire(Ref<Event>(new MouseEv(MouseEv::left, now)));
    }

    void menu()
    {
        fileMenu->open(100, 50);
        ASSERT_EQ(app->frameCount(), frames + 1);
        fileMenu->close();
    }

    void round()
    {
        ASSERT_NO_FATAL_FAILURE(messageBox());
        ASSERT_NO_FATAL_FAILURE(toolTip());
        ASSERT_NO_FATAL_FAILURE(menu());
    }

    // Memory pages in use once the heap gave back its spare ones.
    size_t pages()
    {
        Heap::releaseCache();
        return kernel.mappedRegions();
    }

    FakeEmbeddedFiles files { kernel };
    uint32_t frames = 0;
    Ref<Comp> target;
    Ref<ToolTip> tip;
    Ref<Menu> fileMenu;
};

}

TEST_F(PopupSoakTest, AThousandMessageBoxesToolTipsAndMenusLeaveNothingBehind)
{
    target = Comp::create();
    place(target, 10, 10, 50, 20);
    tip = ToolTip::create(target, String::create("Copies the disk"));
    fileMenu = Menu::create();
    ASSERT_TRUE(tip && fileMenu);
    fileMenu->ins(0, String::create("Open"));
    frames = app->frameCount();
    uint32_t const windows = WinDesk::instance().count();
    EXPECT_EQ(frames, 1u);
    // The first rounds fill the caches that stay.
    for (int i = 0; i < 20; ++i)
        ASSERT_NO_FATAL_FAILURE(round()) << "round " << i;
    size_t const memory = pages();
    size_t const semaphores = kernel.liveSemaphores();
    for (int i = 0; i < 1000; ++i)
        ASSERT_NO_FATAL_FAILURE(round()) << "round " << i;
    EXPECT_EQ(app->frameCount(), frames);
    EXPECT_EQ(WinDesk::instance().count(), windows);
    EXPECT_EQ(pages(), memory);
    EXPECT_EQ(kernel.liveSemaphores(), semaphores);
}
