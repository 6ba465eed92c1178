#pragma once

// A fixture for tests of the system's log libraries on the host: the fake kernel
// answers the host function lookup with the host's own table, and a scratch
// directory is the logs directory. Links runtime_testkernel.

#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/HostLogs.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "runtime/KernelCall.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>

namespace HostDeviceTest {

class HostLogsFixture : public ::testing::Test {
protected:
    HostLogsFixture()
        : kernel(FakeKernel::start())
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] == 0x20010)
                block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
        });
    }

    void SetUp() override
    {
        directory = scratch.path("logs");
        std::string error;
        ASSERT_TRUE(HostKernel::setLogsDirectory(directory, error)) << error;
    }

    void TearDown() override
    {
        HostKernel::resetLogsDirectory();
        EXPECT_EQ(HostKernel::openLogCount(), 0u);
        FakeKernel* fake = &kernel;
        kernel.answer(KernelCall::sysInfo, [fake](KernelCallBlock& block) { fake->defaultAnswer(block); });
    }

    static Ref<String> str(std::string const& text) { return String::create(text.c_str()); }

    FakeKernel& kernel;
    ScratchDirectory scratch;
    std::string directory;
};

}
