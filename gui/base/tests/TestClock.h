#pragma once

#include "runtime/tests/support/FakeKernel.h"

#include <cstdint>

// The system millisecond counter (Sys::info 0) under the test's control: the
// kernel answers now(), which the test sets.
class TestClock {
public:
    explicit TestClock(FakeKernel& kernel)
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = block.sysArgs[0] == 0 ? now() : 0;
            block.errorCode = 0;
        });
    }
    static uint32_t& now()
    {
        static uint32_t value = 0;
        return value;
    }
};
