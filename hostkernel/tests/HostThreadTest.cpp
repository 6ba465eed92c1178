// Termination of a host thread inside a guarded section: the signal waits, held,
// until the section ends, and the thread then leaves from there.

#include "hostkernel/posix/HostThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <semaphore.h>
#include <thread>

using namespace HostKernel;

namespace {

struct GuardedBody {
    sem_t inside;
    std::atomic<bool> signalHeld { false };
    std::atomic<bool> ranOn { false };
};

bool terminationSignalBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGRTMIN + 2) == 1;
}

bool terminationSignalPending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGRTMIN + 2) == 1;
}

void guardedBody(void* raw)
{
    auto* body = static_cast<GuardedBody*>(raw);
    {
        TerminationGuard guard;
        bool const held = terminationSignalBlocked();
        body->signalHeld.store(held);
        sem_post(&body->inside);
        // The section ends once the termination waits for it.
        while (held && !terminationSignalPending())
            std::this_thread::yield();
    }
    body->ranOn.store(true);
}

}

// The handler must never return into the interrupted code (a signal return under an
// emulator can bring back another thread's thread pointer): the signal is held while
// guarded and taken at the section's end, where the thread unwinds.
TEST(HostThread, TerminationInAGuardedSectionWaitsForItsEnd)
{
    GuardedBody body;
    sem_init(&body.inside, 0, 0);
    HostThread* thread = HostThread::create(guardedBody, &body, 0);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->resume());
    while (sem_wait(&body.inside) != 0) {}
    thread->terminate();
    EXPECT_TRUE(thread->hasExited());
    EXPECT_TRUE(body.signalHeld.load());
    EXPECT_FALSE(body.ranOn.load());
    EXPECT_FALSE(terminationSignalBlocked()) << "the test's own thread is not held";
    thread->release();
    sem_destroy(&body.inside);
}
