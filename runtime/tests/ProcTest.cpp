#include "runtime/Proc.h"
#include "runtime/KernelCall.h"
#include "runtime/Sem.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <thread>

namespace {

class ProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        KernelCall::setLastError(0);
    }

    static void answer(KernelCallBlock& block, uint32_t result, uint32_t error = 0)
    {
        block.result = result;
        block.errorCode = error;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(ProcTest, CreateWritesNamePrivilegeAndStartData)
{
    kernel.answerOnce(KernelCall::createProcess, [](KernelCallBlock& block) { answer(block, 0x31); });
    char const startData[] = "start data";
    EXPECT_EQ(Proc::create(String::create("a program name that is much too long.exe"), 4, startData, 10), 0x31u);
    auto calls = kernel.callsOf(KernelCall::createProcess);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inText(calls[0].in.processName), "a program name that is much too");
    EXPECT_EQ(calls[0].in.privilege, 4u);
    EXPECT_EQ(calls[0].in.startData, reinterpret_cast<uint32_t>(startData));
    EXPECT_EQ(calls[0].in.startLength, 10u);
}

TEST_F(ProcTest, OwnPrivilegeIsAskedOfTheKernel)
{
    // Made before the count starts: the first string may ask the kernel for a heap page.
    auto name = String::create("child.exe");
    kernel.clearCalls();
    kernel.answerOnce(KernelCall::currentProcess, [](KernelCallBlock& block) { answer(block, 23); });
    kernel.answerOnce(KernelCall::createProcess, [](KernelCallBlock& block) { answer(block, 0x32); });
    EXPECT_EQ(Proc::create(name, Proc::ownPrivilege, nullptr, 0), 0x32u);
    auto calls = kernel.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number, uint32_t(KernelCall::currentProcess));
    EXPECT_EQ(calls[1].in.privilege, 23u);
}

TEST_F(ProcTest, RefusalsSetTheLastError)
{
    kernel.answerOnce(KernelCall::createProcess,
                      [](KernelCallBlock& block) { answer(block, 0, KernelError::addonFileNotFound); });
    EXPECT_EQ(Proc::create(String::create("missing.exe"), 1, nullptr, 0), 0u);
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::addonFileNotFound));

    kernel.answerOnce(KernelCall::killProcess,
                      [](KernelCallBlock& block) { answer(block, 0, KernelError::killRefused); });
    EXPECT_FALSE(Proc::kill(0x40));
    EXPECT_EQ(kernel.callsOf(KernelCall::killProcess)[0].in.process, 0x40u);
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::killRefused));

    kernel.answerOnce(KernelCall::processInfo,
                      [](KernelCallBlock& block) { answer(block, 0, KernelError::noSuchObject); });
    EXPECT_TRUE(Proc::info(0x41).isEmpty());
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::noSuchObject));

    // Execute of a program that does not start waits for nothing.
    kernel.answerOnce(KernelCall::createProcess, [](KernelCallBlock& block) { answer(block, 0, 0x8801); });
    EXPECT_EQ(Proc::execute(String::create("missing.exe"), 1, nullptr, 0), 0u);
    EXPECT_EQ(kernel.countOf(KernelCall::childExit), 0u);
}

TEST_F(ProcTest, ExecuteWaitsForTheChildAndAnswersItsExitCode)
{
    Ref<Sem> childEnded = Sem::create(0);
    uint32_t waitHandle = kernel.callsOf(KernelCall::createSem).back().out.semWaitHandle;
    kernel.answerOnce(KernelCall::createProcess, [](KernelCallBlock& block) { answer(block, 0x33); });
    int asked = 0;
    kernel.answer(KernelCall::childExit, [&](KernelCallBlock& block) {
        answer(block, 1);
        block.childWaitHandle = waitHandle;
        block.exitCode = asked++ ? 7 : 0;
    });
    std::thread child([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        childEnded->signal();
    });
    EXPECT_EQ(Proc::execute(String::create("child.exe"), 1, nullptr, 0), 7u);
    child.join();
    EXPECT_EQ(asked, 2);
}

TEST_F(ProcTest, InfoCarriesTheNameAndTheFiveWords)
{
    kernel.answerOnce(KernelCall::processInfo, [](KernelCallBlock& block) {
        answer(block, 1);
        // A full field without a terminator gives its 32 characters.
        memcpy(block.processName, "0123456789abcdef0123456789ABCDEF", 32);
        block.processInfo324 = 24;
        block.processInfo328 = 28;
        block.processInfo332 = 32;
        block.processInfo336 = 36;
        block.processInfo348 = 48;
    });
    Ref<ProcInfo> info = Proc::info(0x42);
    ASSERT_TRUE(info);
    EXPECT_EQ(kernel.callsOf(KernelCall::processInfo)[0].in.process, 0x42u);
    EXPECT_EQ(info->name()->length(), 32u);
    EXPECT_TRUE(info->name()->equals("0123456789abcdef0123456789ABCDEF"));
    EXPECT_EQ(info->createdTick(), 36u);
    EXPECT_EQ(info->reservedPages(), 24u);
    EXPECT_EQ(info->reservedWord(), 28u);
    EXPECT_EQ(info->threadCount(), 32u);
    EXPECT_EQ(info->spareCounter(), 48u);
}

TEST_F(ProcTest, PlainCallsPassTheKernelsAnswers)
{
    kernel.answer(KernelCall::nextProcess, [](KernelCallBlock& block) { answer(block, block.process + 4); });
    kernel.answer(KernelCall::startParameters, [](KernelCallBlock& block) {
        answer(block, 1);
        block.startData = 0x123000;
        block.startLength = 77;
    });
    EXPECT_EQ(Proc::next(0), 4u);
    EXPECT_EQ(Proc::next(8), 12u);
    EXPECT_EQ(Proc::startData(), 0x123000u);
    EXPECT_EQ(Proc::startLength(), 77u);
    EXPECT_EQ(Proc::id(), KernelCall::block()->processId);
    EXPECT_EQ(KernelCall::lastError(), 0u);
}

TEST_F(ProcTest, ExitHandsTheCodeToTheKernelAndNeverReturns)
{
    // The kernel ends the calling thread inside the call.
    kernel.answerOnce(KernelCall::exitProcess, [](KernelCallBlock&) { pthread_exit(nullptr); });
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void*) -> void* {
                      Proc::exit(0x55);
                      ADD_FAILURE() << "Proc::exit came back";
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(thread, nullptr);
    auto calls = kernel.callsOf(KernelCall::exitProcess);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].in.exitCode, 0x55u);
}

}
