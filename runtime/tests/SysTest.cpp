#include "runtime/Sys.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        KernelCall::setLastError(0);
    }

    // Fills the argument words with a mark, to see which ones a call writes.
    void markArguments()
    {
        for (uint32_t& word : KernelCall::block()->sysArgs)
            word = 0xA5A5A5A5u;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(SysTest, InfoWritesTheNumberAndOnlyTheArgumentsGiven)
{
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = block.sysArgs[0] + 1;
        block.errorCode = 0;
    });
    struct Case {
        uint32_t answer;
        std::vector<uint32_t> written;
    };
    markArguments();
    std::vector<Case> cases;
    cases.push_back({ Sys::info(40), { 40 } });
    markArguments();
    cases.push_back({ Sys::info(6, 1), { 6, 1 } });
    markArguments();
    cases.push_back({ Sys::info(7, 1, 2), { 7, 1, 2 } });
    markArguments();
    cases.push_back({ Sys::info(8, 1, 2, 3), { 8, 1, 2, 3 } });
    markArguments();
    cases.push_back({ Sys::info(9, 1, 2, 3, 4), { 9, 1, 2, 3, 4 } });
    auto calls = kernel.callsOf(KernelCall::sysInfo);
    ASSERT_EQ(calls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].answer, cases[i].written[0] + 1);
        for (size_t w = 0; w < 5; ++w) {
            uint32_t expected = w < cases[i].written.size() ? cases[i].written[w] : 0xA5A5A5A5u;
            EXPECT_EQ(calls[i].in.sysArgs[w], expected);
        }
    }
    EXPECT_EQ(KernelCall::lastError(), 0u);
}

TEST_F(SysTest, AnErrorWordBecomesTheLastError)
{
    kernel.answerOnce(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = 5;
        block.errorCode = KernelError::outOfRange;
    });
    EXPECT_EQ(Sys::info(0x20005, 1), 5u);
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::outOfRange));

    kernel.answerOnce(KernelCall::sysCommand, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = KernelError::noSuchObject;
    });
    EXPECT_EQ(Sys::command(0x10000), 0u);
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::noSuchObject));
}

TEST_F(SysTest, CommandsUpTo0xFFFFGoToTheMachineAndLargerOnesToTheKernel)
{
    std::vector<std::vector<uint32_t>> machine;
    kernel.setMachineCommand([&](uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d) -> uint32_t {
        machine.push_back({ command, a, b, c, d });
        return 0x99;
    });
    kernel.answer(KernelCall::sysCommand, [](KernelCallBlock& block) {
        block.result = 0x77;
        block.errorCode = 0;
    });
    EXPECT_EQ(Sys::command(0xFFFF), 0x99u);
    EXPECT_EQ(Sys::command(0x4006, 1, 2), 0x99u);
    EXPECT_EQ(kernel.countOf(KernelCall::sysCommand), 0u);
    ASSERT_EQ(machine.size(), 2u);
    EXPECT_EQ(machine[0], (std::vector<uint32_t> { 0xFFFF, 0, 0, 0, 0 }));
    EXPECT_EQ(machine[1], (std::vector<uint32_t> { 0x4006, 1, 2, 0, 0 }));

    EXPECT_EQ(Sys::command(0x10000, 1, 2, 3, 4), 0x77u);
    auto calls = kernel.callsOf(KernelCall::sysCommand);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(calls[0].in.sysArgs, calls[0].in.sysArgs + 5),
              (std::vector<uint32_t> { 0x10000, 1, 2, 3, 4 }));
    EXPECT_EQ(machine.size(), 2u);
}

}
