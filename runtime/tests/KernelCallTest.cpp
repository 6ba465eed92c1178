/*
 * Pins down how kernel calls pass through a per-thread call block: the caller fills in words,
 * invoke adds the call number, and the result is read from the same block. The fake kernel answers
 * with prepared lambdas and logs the blocks, so inWord(n) shows the word at byte n as it was sent.
 * Besides that, the tests cover the helpers for names, handles, the last error and pages.
 */
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

class KernelCallTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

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

TEST_F(KernelCallTest, NamesAreCutTo31CharactersAndZeroTerminated)
{
    struct Case {
        char const* name;
        std::string expected;
    };
    // The field has 32 bytes, one of them for the zero. 31 characters just fit; the 32nd is
    // dropped, and so are the ones behind it.
    std::string const exactly31(31, 'a');
    std::string const exactly32 = exactly31 + "b";
    std::string const longer = exactly32 + "cdefgh";
    Case const cases[] = {
        { nullptr, "" },
        { "", "" },
        { "x", "x" },
        { exactly31.c_str(), exactly31 },
        { exactly32.c_str(), exactly31 },
        { longer.c_str(), exactly31 },
    };
    for (Case const& c : cases) {
        char field[32];
        // 0x55 marks untouched bytes: after the name "x", bytes 2 to 31 must still hold it.
        memset(field, 0x55, sizeof field);
        KernelCall::copyName(field, c.name);
        EXPECT_EQ(std::string(field), c.expected);
        // Nothing is written behind the terminating zero.
        for (size_t i = c.expected.size() + 1; i < sizeof field; ++i)
            EXPECT_EQ(field[i], 0x55) << "byte " << i;
    }
}

TEST_F(KernelCallTest, CloseHandlePresetsTheResultAndReadsItBack)
{
    struct Case {
        bool kernelWrites;
        uint32_t written;
        bool expected;
    };
    // Zero alone means failure here; the preset value, 1 and 2 are all success. A call the kernel
    // leaves unanswered thus counts as closed.
    Case const cases[] = {
        { false, 0, true }, // the preset 0xFFFFFFFF counts as success
        { true, 0, false },
        { true, 1, true },
        { true, 2, true },
    };
    for (Case const& c : cases) {
        kernel.clearCalls();
        kernel.answerOnce(KernelCall::closeHandle, [c](KernelCallBlock& block) {
            if (c.kernelWrites)
                block.result = c.written;
        });
        EXPECT_EQ(KernelCall::close(KernelHandleKind::message, 0x1234), c.expected);
        auto calls = kernel.callsOf(KernelCall::closeHandle);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].inWord(352), uint32_t(KernelHandleKind::message));
        EXPECT_EQ(calls[0].inWord(356), 0x1234u);
        // The log holds the block as it was before the answer ran, so the preset shows even in the
        // cases where the kernel overwrites it.
        EXPECT_EQ(calls[0].inWord(16), 0xFFFFFFFFu);
    }
}

TEST_F(KernelCallTest, LastErrorBelongsToTheCallingThread)
{
    KernelCall::setLastError(0x8484);
    // Starts at 1, so that the 0 expected below must come from the other thread's own error word.
    // The 0x8801 set there must not replace this thread's 0x8484.
    uint32_t seenByOther = 1;
    std::thread other([&] {
        seenByOther = KernelCall::lastError();
        KernelCall::setLastError(0x8801);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(KernelCall::lastError(), 0x8484u);
}

TEST_F(KernelCallTest, KeepErrorCopiesTheBlocksErrorWord)
{
    kernel.answerOnce(KernelCall::processInfo, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0x8481;
    });
    KernelCallBlock* block = KernelCall::block();
    EXPECT_EQ(KernelCall::invoke(block, KernelCall::processInfo), 0u);
    // The failed call reports 0 as its result and the reason in a separate word; keepError moves
    // that word to where lastError finds it.
    KernelCall::keepError(block);
    EXPECT_EQ(KernelCall::lastError(), 0x8481u);
}

TEST_F(KernelCallTest, EveryThreadHasItsOwnBlock)
{
    KernelCallBlock* mine = KernelCall::block();
    KernelCallBlock* theirs = nullptr;
    std::thread other([&] { theirs = KernelCall::block(); });
    other.join();
    // The other thread has ended, so its block is compared by address only and not read.
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(KernelCall::block(), mine);
    EXPECT_NE(mine->transferBuffer, nullptr);
}

TEST_F(KernelCallTest, PagesComeFromTheKernelAtItsChoiceOfAddress)
{
    void* pages = KernelCall::commitPages(10000);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % 4096, 0u);
    KernelCall::freePages(pages);
    auto commits = kernel.callsOf(KernelCall::vmemCommit);
    ASSERT_EQ(commits.size(), 1u);
    // 10000 is passed on as it is, not rounded to 12288; the zero below leaves the address to the
    // kernel.
    EXPECT_EQ(commits[0].inWord(32), 10000u);
    EXPECT_EQ(commits[0].inWord(36), 0u);
    auto frees = kernel.callsOf(KernelCall::vmemFree);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].inWord(36), reinterpret_cast<uint32_t>(pages));
}

}
