#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class KernelCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(KernelCallTest, InvokeWritesTheNumberAndAnswersTheResultWord)
{
    kernel.answerOnce(KernelCall::currentProcess, [](KernelCallBlock& block) { block.result = 7; });
    KernelCallBlock* block = KernelCall::block();
    EXPECT_EQ(KernelCall::invoke(block, KernelCall::currentProcess), 7u);
    auto calls = kernel.callsOf(KernelCall::currentProcess);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inWord(12), uint32_t(KernelCall::currentProcess));
}

}
