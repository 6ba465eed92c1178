// Kernel threads and processes end through the monitor thread: threads that end
// themselves, threads ended from outside in user code or in a wait, processes that
// exit, are killed, or fault inside a kernel call.
#include "support/KernelTestSupport.h"

#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostTls.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace KernelTest;
using HostKernel::_Proc;

namespace {

// Gives out two different handles: the returned one is for closeHandle(), the one stored through
// waitHandle is for signal() and wait().
uint32_t createSem(uint32_t count, uint32_t* waitHandle)
{
    block()->semInitialCount = count;
    EXPECT_EQ(call(KernelCall::createSem), 1u);
    *waitHandle = block()->semWaitHandle;
    return block()->semHandle;
}

void closeHandle(uint32_t kind, uint32_t handle)
{
    block()->handleKind = kind;
    block()->handle = handle;
    call(KernelCall::closeHandle);
}

// A failed query gives 0xFFFFFFFF, which cannot be mistaken for a process with no threads.
uint32_t threadCount(uint32_t pid)
{
    block()->process = pid;
    if (!call(KernelCall::processInfo))
        return 0xFFFFFFFF;
    return block()->processInfo332;
}

// Waits until the process's thread count reaches the value (the monitor works
// after the call that asked for it has returned).
bool threadCountBecomes(uint32_t pid, uint32_t expected)
{
    // At most 500 tries with 2 ms between them, so a count that never arrives fails after roughly
    // a second.
    for (int i = 0; i < 500; ++i) {
        if (threadCount(pid) == expected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Shared by the test and the bodies it starts, which receive its address as their start argument.
// It must outlive every thread that may still touch it. The counter is atomic because the test
// reads it while a body may be adding to it.
struct ThreadWork {
    uint32_t startedSem = 0; // wait handle signalled when the body runs
    uint32_t blockSem = 0; // wait handle the body may block on
    std::atomic<uint32_t> counter { 0 };
    std::atomic<bool> spin { false };
    uint32_t exitCode = 0;
    uint32_t faultPointer = 0;
};

ThreadWork* workOf(KernelCallBlock* own)
{
    return reinterpret_cast<ThreadWork*>(own->startArgument);
}

// The wait holds the thread alive until the test has tried to start it a second time. The thread's
// id serves as its own handle in the close.
void signalWaitThenCloseOwnHandle(KernelCallBlock* own)
{
    table()->signal(workOf(own)->startedSem);
    table()->wait(workOf(own)->blockSem, kernelNoTimeout);
    own->handleKind = KernelHandleKind::thread;
    own->handle = own->threadId;
    callOn(own, KernelCall::closeHandle);
    ADD_FAILURE() << "a thread that closed its own handle came back";
}

// After the signal the loop makes no kernel call, so this thread has to be stopped in plain user
// code. No test clears spin.
void signalThenSpin(KernelCallBlock* own)
{
    ThreadWork* work = workOf(own);
    table()->signal(work->startedSem);
    while (work->spin.load())
        work->counter.fetch_add(1);
}

// The counter moves only if the wait returns to this body, so a counter of 0 shows that an ended
// thread did not go on.
void signalThenBlock(KernelCallBlock* own)
{
    ThreadWork* work = workOf(own);
    table()->signal(work->startedSem);
    table()->wait(work->blockSem, kernelNoTimeout);
    work->counter.fetch_add(1);
}

void signalThenReturn(KernelCallBlock* own)
{
    table()->signal(workOf(own)->startedSem);
}

// Leaves its semaphore open on purpose: the exit itself has to release it, which the test checks
// through the semaphore count.
void makeSemaphoreThenExit(KernelCallBlock* own)
{
    ThreadWork* work = workOf(own);
    own->semInitialCount = 0;
    callOn(own, KernelCall::createSem);
    own->exitCode = work->exitCode;
    callOn(own, KernelCall::exitProcess);
    ADD_FAILURE() << "exitProcess came back";
}

void killOwnProcess(KernelCallBlock* own)
{
    own->process = own->processId;
    callOn(own, KernelCall::killProcess);
    ADD_FAILURE() << "killing the own process came back";
}

// Passes faultPointer as the second argument of sysInfo, so the bad access happens inside the
// kernel call and not in this body.
void faultInKernelCall(KernelCallBlock* own)
{
    own->sysArgs[0] = 0x20005;
    own->sysArgs[1] = workOf(own)->faultPointer;
    callOn(own, KernelCall::sysInfo);
    ADD_FAILURE() << "a faulting kernel call came back";
}

// Returns the new thread's handle, or 0 on failure. The thread does not run until startThread is
// called on that handle. The name field is cleared first so that nothing of an earlier, longer
// name stays behind.
uint32_t createThreadCall(KernelThreadStart start, ThreadWork& work)
{
    std::memset(block()->threadName, 0, 32);
    std::strcpy(block()->threadName, "worker");
    block()->threadPriority = 8;
    block()->thread = 0;
    block()->stackSize = 0x1000;
    block()->startArgument = reinterpret_cast<uint32_t>(&work);
    block()->startRoutine = start;
    return call(KernelCall::createThread);
}

uint32_t threadCall(uint32_t number, uint32_t handle, uint32_t priority = 0)
{
    block()->thread = handle;
    block()->threadPriority = priority;
    return call(number);
}

// Gives each test two semaphores with count 0 and the thread count from before it creates
// anything, so tests compare against baseline and do not assume how many threads the process has.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        pid = HostKernel::hostTestProcessId();
        baseline = threadCount(pid);
        work.startedSem = 0;
        startedHandle = createSem(0, &work.startedSem);
        blockHandle = createSem(0, &work.blockSem);
    }
    void TearDown() override
    {
        closeHandle(KernelHandleKind::semaphore, startedHandle);
        closeHandle(KernelHandleKind::semaphore, blockHandle);
    }
    // A successful wait uses up one signal, so a test that starts two bodies calls this once for
    // each.
    bool started() { return table()->wait(work.startedSem, 5000); }

    uint32_t pid = 0;
    uint32_t baseline = 0;
    ThreadWork work;
    uint32_t startedHandle = 0;
    uint32_t blockHandle = 0;
};

}

TEST_F(Monitor, ThreadThatClosesItsOwnHandleIsEnded)
{
    uint32_t handle = createThreadCall(signalWaitThenCloseOwnHandle, work);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(threadCount(pid), baseline + 1);
    EXPECT_FALSE(table()->wait(work.startedSem, 20)); // created suspended
    EXPECT_EQ(threadCall(KernelCall::startThread, handle), 1u);
    // A thread starts once: the second attempt fails with 0x8483. After the thread has ended, the
    // same handle fails with 0x8481, because closing it took it out of use.
    EXPECT_EQ(threadCall(KernelCall::startThread, handle), 0u);
    EXPECT_EQ(block()->errorCode, 0x8483u);
    ASSERT_TRUE(started());
    table()->signal(work.blockSem);
    EXPECT_TRUE(threadCountBecomes(pid, baseline));
    EXPECT_EQ(threadCall(KernelCall::startThread, handle), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST_F(Monitor, ThreadRunningUserCodeIsEndedFromOutside)
{
    work.spin = true;
    uint32_t handle = createThreadCall(signalThenSpin, work);
    ASSERT_NE(handle, 0u);
    threadCall(KernelCall::startThread, handle);
    ASSERT_TRUE(started());
    EXPECT_EQ(threadCall(KernelCall::endThread, handle), 1u);
    EXPECT_TRUE(threadCountBecomes(pid, baseline));
    // Two readings 20 ms apart must agree. A thread that was still spinning would have moved the
    // counter in between.
    uint32_t counted = work.counter.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(work.counter.load(), counted);
    // The handle stays until it is closed.
    block()->handleKind = KernelHandleKind::thread;
    block()->handle = handle;
    EXPECT_EQ(call(KernelCall::closeHandle), 1u);
}

TEST_F(Monitor, ClosingTheHandleOfAWaitingThreadEndsIt)
{
    // Taken before the thread is created, so the comparison at the end also covers the semaphore
    // that comes with the thread.
    uint32_t semaphores = HostKernel::hostSemCount();
    uint32_t handle = createThreadCall(signalThenBlock, work);
    ASSERT_NE(handle, 0u);
    threadCall(KernelCall::startThread, handle);
    ASSERT_TRUE(started());
    // The body signals before it blocks. This pause gives it time to get into the wait, the state
    // this test is about.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closeHandle(KernelHandleKind::thread, handle);
    EXPECT_TRUE(threadCountBecomes(pid, baseline));
    // Woken now, the ended thread does nothing more.
    table()->signal(work.blockSem);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(work.counter.load(), 0u);
    // Its child semaphore went with its handle; ours are still there.
    EXPECT_EQ(HostKernel::hostSemCount(), semaphores);
}

TEST_F(Monitor, ThreadWhoseBodyReturnedKeepsItsRecordUntilEnded)
{
    uint32_t handle = createThreadCall(signalThenReturn, work);
    threadCall(KernelCall::startThread, handle);
    ASSERT_TRUE(started());
    // Time for the body to return. The thread is still counted afterwards, and only endThread
    // brings the count back to baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(pid), baseline + 1);
    EXPECT_EQ(threadCall(KernelCall::endThread, handle), 1u);
    EXPECT_TRUE(threadCountBecomes(pid, baseline));
    closeHandle(KernelHandleKind::thread, handle);
}

TEST_F(Monitor, ThreadPriorityIsCheckedAndIgnored)
{
    // Handle 0 is accepted here. Priorities 5 and 31 pass, while 0 and 32 lie just outside the
    // range and give 0x8484. An unknown handle gives 0x8481 even with a good priority.
    EXPECT_EQ(threadCall(KernelCall::setThreadPriority, 0, 5), 1u);
    EXPECT_EQ(threadCall(KernelCall::setThreadPriority, 0, 31), 1u);
    EXPECT_EQ(threadCall(KernelCall::setThreadPriority, 0, 0), 0u);
    EXPECT_EQ(block()->errorCode, 0x8484u);
    EXPECT_EQ(threadCall(KernelCall::setThreadPriority, 0, 32), 0u);
    EXPECT_EQ(block()->errorCode, 0x8484u);
    EXPECT_EQ(threadCall(KernelCall::setThreadPriority, 0x7FFF0001, 5), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST_F(Monitor, ExitingChildReleasesItsHandlesAndTellsItsCreator)
{
    uint32_t semaphores = HostKernel::hostSemCount();
    // The 7 travels from here through the child's exitProcess call to the code that waitChild()
    // reports.
    work.exitCode = 7;
    uint32_t child = startChild("exiter", 1, makeSemaphoreThenExit, &work);
    ASSERT_NE(child, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(processGone(child));
    EXPECT_EQ(HostKernel::hostSemCount(), semaphores);
}

TEST_F(Monitor, KillNeedsPrivilegeAndEndsAllThreads)
{
    uint32_t child = startChild("sleeper", 1, signalThenBlock, &work);
    ASSERT_NE(child, 0u);
    ASSERT_TRUE(started());
    uint32_t strong = startChild("strong", 5, signalThenBlock, &work);
    ASSERT_NE(strong, 0u);
    ASSERT_TRUE(started());

    // The child started with 5 cannot be killed from here: the call fails with 0x8502 and its one
    // thread stays. The child started with 1 can be killed, and an unknown id gives 0x8481.
    block()->process = strong;
    EXPECT_EQ(call(KernelCall::killProcess), 0u);
    EXPECT_EQ(block()->errorCode, 0x8502u);
    EXPECT_EQ(threadCount(strong), 1u);
    block()->process = 0x7FFF0001;
    EXPECT_EQ(call(KernelCall::killProcess), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);

    block()->process = child;
    EXPECT_EQ(call(KernelCall::killProcess), 1u);
    EXPECT_TRUE(processGone(child));

    // Removing the strong one directly, as the kernel's own process would.
    HostKernel::kernelLock();
    // The lock is held from the lookup through requestRemoval(), so the object cannot go away
    // between the two.
    auto* ref = static_cast<HostKernel::ProcRef*>(HostKernel::globalDb().globalPeek(HostKernel::kindProcRef, strong));
    ASSERT_NE(ref, nullptr);
    ref->requestRemoval();
    HostKernel::wakeMonitor();
    HostKernel::kernelLock();
    HostKernel::kernelUnlock();
    EXPECT_TRUE(processGone(strong));
    // One signal for each of the two children that shared this semaphore. Had either thread
    // survived, it would wake and raise the counter.
    table()->signal(work.blockSem);
    table()->signal(work.blockSem);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(work.counter.load(), 0u);
}

TEST_F(Monitor, KillingTheOwnProcessNeverReturns)
{
    uint32_t child = startChild("suicide", 1, killOwnProcess, &work);
    ASSERT_NE(child, 0u);
    // Starts at 99 so that the expected 0 must have been written by waitChild().
    uint32_t code = 99;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(processGone(child));
}

TEST_F(Monitor, FaultInsideAKernelCallRemovesTheCallingProcess)
{
    // An address in the lowest page, which is not mapped, so the kernel faults when it uses the
    // pointer.
    work.faultPointer = 0x10;
    uint32_t child = startChild("faulty", 1, faultInKernelCall, &work);
    ASSERT_NE(child, 0u);
    uint32_t code = 99;
    ASSERT_TRUE(waitChild(code));
    EXPECT_TRUE(processGone(child));
    EXPECT_NE(logText().find("exception in system monitor service = 112???\n"), std::string::npos);
    // The kernel goes on serving.
    EXPECT_EQ(threadCount(pid), baseline);
}

TEST_F(Monitor, NextProcessVisitsEveryProcessOnce)
{
    uint32_t a = startChild("a", 1, signalThenBlock, &work);
    ASSERT_TRUE(started());
    uint32_t b = startChild("b", 1, signalThenBlock, &work);
    ASSERT_TRUE(started());
    std::set<uint32_t> seen;
    uint32_t id = 0;
    // Starting from 0, each returned id is the input of the next call, and 0 marks the end. The
    // limit of 100 keeps a walk that goes in circles from hanging the test, and the check of id
    // afterwards tells the two endings apart.
    for (int guard = 0; guard < 100; ++guard) {
        block()->process = id;
        id = call(KernelCall::nextProcess);
        if (id == 0)
            break;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    EXPECT_EQ(id, 0u);
    // Other processes may turn up in the walk too, so only these three are required.
    EXPECT_TRUE(seen.count(pid) && seen.count(a) && seen.count(b));
    for (uint32_t child : { a, b }) {
        block()->process = child;
        EXPECT_EQ(call(KernelCall::killProcess), 1u);
    }
    EXPECT_TRUE(processGone(a));
    EXPECT_TRUE(processGone(b));
}

TEST_F(Monitor, DyingProcessGetsNoNewThread)
{
    HostKernel::kernelLock();
    _Proc* process = HostKernel::currentKernelThread()->process;
    process->dying = 1;
    // Cleared first, so the 0x8483 read below must come from createThread(). The dying flag is set
    // and taken back under one hold of the lock, which leaves the test process usable afterwards.
    HostKernel::setTlsLastError(0);
    EXPECT_EQ(HostKernel::createThread(process, signalThenReturn, 0, 0, "late", false, 0), 0u);
    EXPECT_EQ(HostKernel::tlsLastError(), 0x8483u);
    process->dying = 0;
    HostKernel::kernelUnlock();
}
