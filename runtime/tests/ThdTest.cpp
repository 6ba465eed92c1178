#include "runtime/Thd.h"
#include "runtime/Heap.h"
#include "runtime/KernelCall.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/ThreadBody.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace {

class ThdTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    // Waits (a while) until the kernel has seen the thread's handle closed.
    bool handleClosed(uint32_t handle)
    {
        for (int i = 0; i < 500; ++i) {
            for (auto const& call : kernel.callsOf(KernelCall::closeHandle)) {
                if (call.in.handleKind == KernelHandleKind::thread && call.in.handle == handle)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(ThdTest, StartedThreadRunsItsBodyOnItsOwnThreadWithItsName)
{
    std::atomic<int> runs { 0 };
    std::string seenName;
    bool seenCancelled = true;
    uint32_t seenId = 0;
    Ref<Thd> thread = Thd::create(body([&] {
                                      ++runs;
                                      Ref<String> name = Thd::name();
                                      if (name) {
                                          char* text = name->cstr();
                                          seenName = text ? text : "";
                                          Heap::free(text);
                                      }
                                      seenCancelled = Thd::cancelled();
                                      seenId = Thd::currentId();
                                  }),
                                  8, 0x4000, String::create("Disk Scan"));
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->wait(20)); // not started yet
    EXPECT_EQ(runs.load(), 0);

    thread->start();
    EXPECT_TRUE(thread->wait(5000));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(seenName, "Disk Scan");
    EXPECT_FALSE(seenCancelled);
    EXPECT_NE(seenId, 0u);
    EXPECT_NE(seenId, Thd::currentId());
    // The main thread was not started through Thd.
    EXPECT_FALSE(Thd::cancelled());
    EXPECT_TRUE(Thd::name().isEmpty());
    EXPECT_TRUE(handleClosed(thread->id()));
}

TEST_F(ThdTest, CreateAsksTheKernelForAHeldThreadAndLaunchesIt)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Ref<Thd> thread = Thd::create(body([released] { released.wait(); }), 12, 0x10000,
                                  String::create("a thread name of more than thirty-one characters"));
    ASSERT_TRUE(thread);
    auto created = kernel.callsOf(KernelCall::createThread);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].inText(created[0].in.threadName), "a thread name of more than thir");
    EXPECT_EQ(created[0].in.threadPriority, 12u);
    EXPECT_EQ(created[0].in.thread, 0u);
    EXPECT_EQ(created[0].in.stackSize, 0x10000u);
    EXPECT_NE(created[0].in.startArgument, 0u);
    EXPECT_NE(created[0].in.startRoutine, nullptr);
    auto started = kernel.callsOf(KernelCall::startThread);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].in.thread, created[0].out.result);
    EXPECT_EQ(thread->id(), created[0].out.result);

    thread->start();
    release.set_value();
    EXPECT_TRUE(thread->wait(5000));
}

TEST_F(ThdTest, DefaultsAreNoNamePriorityEightAndAPageOfStack)
{
    Ref<Thd> thread = Thd::create(body([] {}));
    ASSERT_TRUE(thread);
    auto created = kernel.callsOf(KernelCall::createThread);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].in.threadName[0], 0);
    EXPECT_EQ(created[0].in.threadPriority, 8u);
    EXPECT_EQ(created[0].in.stackSize, 0x1000u);
    thread->start();
    EXPECT_TRUE(thread->wait(5000));
}

TEST_F(ThdTest, MachinePriorityComesFromTheMachineQuery)
{
    kernel.setMachineQuery([](uint32_t kind, void* out) -> uint32_t {
        if (kind != 0)
            return 0;
        auto* words = static_cast<uint32_t*>(out);
        words[0] = 99;
        words[1] = 21;
        return 1;
    });
    Ref<Thd> asked = Thd::create(body([] {}), Thd::machinePriority);
    kernel.setMachineQuery([](uint32_t, void*) -> uint32_t { return 0; });
    Ref<Thd> unanswered = Thd::create(body([] {}), Thd::machinePriority);
    auto created = kernel.callsOf(KernelCall::createThread);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].in.threadPriority, 21u);
    EXPECT_EQ(created[1].in.threadPriority, Thd::defaultPriority);
}

TEST_F(ThdTest, DroppedBeforeStartNeverRunsAndItsKernelThreadEnds)
{
    std::atomic<int> runs { 0 };
    uint32_t handle;
    {
        Ref<Thd> thread = Thd::create(body([&] { ++runs; }));
        ASSERT_TRUE(thread);
        handle = thread->id();
    }
    EXPECT_TRUE(handleClosed(handle));
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThdTest, CancelBeforeStartSkipsTheBodyButWaitersPass)
{
    std::atomic<int> runs { 0 };
    Ref<Thd> thread = Thd::create(body([&] { ++runs; }));
    thread->cancel();
    thread->start();
    EXPECT_TRUE(thread->wait(5000));
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThdTest, CancelWhileRunningRaisesTheThreadsOwnFlag)
{
    std::promise<void> running;
    std::atomic<bool> sawCancel { false };
    Ref<Thd> thread = Thd::create(body([&] {
        running.set_value();
        while (!Thd::cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawCancel = true;
    }));
    thread->start();
    running.get_future().wait();
    thread->cancel();
    EXPECT_TRUE(thread->wait(5000));
    EXPECT_TRUE(sawCancel.load());
}

TEST_F(ThdTest, SecondStartSignalsNothing)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs { 0 };
    Ref<Thd> thread = Thd::create(body([&, released] {
        ++runs;
        released.wait();
    }));
    kernel.clearCalls();
    thread->start();
    size_t const afterFirst = kernel.signalCount();
    thread->start();
    EXPECT_EQ(afterFirst, 1u);
    EXPECT_EQ(kernel.signalCount(), 1u);
    release.set_value();
    EXPECT_TRUE(thread->wait(5000));
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ThdTest, EveryWaiterForTheEndPasses)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Ref<Thd> thread = Thd::create(body([released] { released.wait(); }));
    thread->start();
    std::atomic<int> passed { 0 };
    std::thread first([&] { passed += thread->wait(10000) ? 1 : 0; });
    std::thread second([&] {
        thread->wait();
        ++passed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passed.load(), 0);
    release.set_value();
    first.join();
    second.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_TRUE(thread->wait(0));
}

TEST_F(ThdTest, NoKernelThreadMeansNoBodyAndLastError)
{
    kernel.answerOnce(KernelCall::createThread, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0;
    });
    KernelCall::setLastError(0);
    std::atomic<int> runs { 0 };
    Ref<Thd> thread = Thd::create(body([&] { ++runs; }));
    ASSERT_TRUE(thread);
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::resourceFailure));
    EXPECT_EQ(thread->id(), 0u);
    EXPECT_EQ(kernel.countOf(KernelCall::startThread), 0u);
    thread->start();
    EXPECT_FALSE(thread->wait(10));
    thread->wait(); // answers at once
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThdTest, StaticCallsOfTheCallingThread)
{
    // Threads of earlier tests may still be ending; only this thread's calls count.
    auto ownCalls = [this] {
        std::vector<RecordedCall> own;
        for (auto const& call : kernel.calls()) {
            if (call.thread == std::this_thread::get_id())
                own.push_back(call);
        }
        return own;
    };
    Thd::sleep(0);
    Thd::priority(Thd::machinePriority);
    EXPECT_TRUE(kernel.sleeps().empty());
    EXPECT_TRUE(ownCalls().empty());

    Thd::sleep(3);
    Thd::priority(17);
    kernel.answerOnce(KernelCall::endThread, [](KernelCallBlock& block) { block.result = 1; });
    Thd::exit();
    EXPECT_EQ(kernel.sleeps(), std::vector<uint32_t> { 3 });
    auto calls = ownCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number, uint32_t(KernelCall::setThreadPriority));
    EXPECT_EQ(calls[0].in.threadPriority, 17u);
    EXPECT_EQ(calls[0].in.thread, 0u);
    EXPECT_EQ(calls[1].number, uint32_t(KernelCall::endThread));
    EXPECT_EQ(calls[1].in.thread, 0u);
    EXPECT_EQ(Thd::currentId(), KernelCall::block()->threadId);
}

}
