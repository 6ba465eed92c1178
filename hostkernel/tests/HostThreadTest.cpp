// Termination of a host thread: inside a guarded section it waits until the section
// ends, and the thread leaves from there; outside one the signal ends a blocking
// wait at once.

#include "hostkernel/posix/HostThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <semaphore.h>
#include <thread>

using namespace HostKernel;

namespace {

constexpr auto longestWait = std::chrono::seconds(30);

struct Body {
    sem_t inside;
    sem_t never; // never posted
    std::atomic<bool> sawRequest { false };
    std::atomic<bool> ranOn { false };
};

bool terminationSignalBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGRTMIN + 2) == 1;
}

void guardedBody(void* raw)
{
    auto* body = static_cast<Body*>(raw);
    {
        TerminationGuard guard;
        sem_post(&body->inside);
        // The section ends once the termination has been asked for.
        auto const deadline = std::chrono::steady_clock::now() + longestWait;
        while (!HostThread::current()->terminationRequested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        body->sawRequest.store(HostThread::current()->terminationRequested());
    }
    body->ranOn.store(true);
}

void waitingBody(void* raw)
{
    auto* body = static_cast<Body*>(raw);
    {
        TerminationGuard guard; // a section before the wait leaves nothing behind
    }
    sem_post(&body->inside);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(longestWait).count();
    while (sem_timedwait(&body->never, &deadline) != 0 && errno == EINTR) {}
    body->ranOn.store(true);
}

}

// The handler must never return into the interrupted code (a signal return under an
// emulator can bring back another thread's thread pointer): no signal comes while
// guarded, and the thread unwinds at the section's end.
TEST(HostThread, TerminationEndsTheThreadOutsideGuardedSections)
{
    struct Case {
        char const* name;
        void (*run)(void*);
        bool waitsForRequest;
    };
    for (Case const& c : { Case { "inside a guarded section", guardedBody, true },
                           Case { "in a blocking wait", waitingBody, false } }) {
        SCOPED_TRACE(c.name);
        Body body;
        sem_init(&body.inside, 0, 0);
        sem_init(&body.never, 0, 0);
        HostThread* thread = HostThread::create(c.run, &body, 0);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(thread->resume());
        while (sem_wait(&body.inside) != 0) {}
        thread->terminate();
        EXPECT_TRUE(thread->hasExited());
        EXPECT_EQ(body.sawRequest.load(), c.waitsForRequest);
        EXPECT_FALSE(body.ranOn.load());
        EXPECT_FALSE(terminationSignalBlocked()) << "the test's own thread is not held";
        thread->release();
        sem_destroy(&body.never);
        sem_destroy(&body.inside);
    }
}
