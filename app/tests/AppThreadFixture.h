#pragma once

// The application object held under its lock, the kernel's scripted clock, and a
// drive list of two plain drives with the scan's signals: for tests of the
// application's windows and boxes on the real toolkit and window manager.
#include "app/tests/DriveListFixture.h"
#include "gui/base/AppImpl.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

class AppThreadTest : public ::testing::Test {
protected:
    AppThreadTest()
    {
        kernel.reset();
        answerHosting(kernel, false);
        TestClock::now() = 0;
        app = AppImpl::create();
        app->lock();
        signals = DriveList::ScanSignals::create();
        EXPECT_TRUE(DriveList::setUp(signals));
        listPlainDrives(2);
    }
    ~AppThreadTest() override
    {
        DriveList::replace(TList<Ref<Disk>>::create());
        app->unlock();
        kernel.reset();
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<AppImpl> app;
    Ref<DriveList::ScanSignals> signals;
};
