// Its own program: the process-wide objects are made here for the first time.
#include "gui/base/AppImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/KeyGrabber.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

TEST(AppStart, WithoutItsWindowGroupTheProcessStopsWithAClearLine)
{
    FakeKernel& kernel = FakeKernel::start();
    ASSERT_TRUE(AppImpl::create());
    ASSERT_TRUE(Scheduler::get());
    // The group's message queue takes whole pages: with none to be had there is no group.
    kernel.answer(KernelCall::vmemCommit, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = KernelError::resourceFailure;
    });
    bool const started = AppImpl::launch();
    // What needs the group answers empty instead of failing on it.
    Ref<Frame> frame = Frame::create(String::create("none"));
    KeyGrabber::onPress();
    std::string const said = kernel.debugText();
    kernel.reset();

    EXPECT_FALSE(started);
    EXPECT_FALSE(frame);
    EXPECT_NE(said.find("guibase: the window group cannot be opened; stopping"), std::string::npos) << said;
}

}
