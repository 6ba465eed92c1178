#include "hostkernel/posix/HostThread.h"

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/posix/HostFault.h"
#include "runtime/Assert.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace HostKernel {

namespace {

struct ThreadSelf {
    HostThread* thread = nullptr;
    sigjmp_buf* base = nullptr;
    volatile sig_atomic_t guardDepth = 0;
    volatile sig_atomic_t pending = 0;
    _RefObj* blockingReference = nullptr;
    sigjmp_buf* faultJump = nullptr;
    sigjmp_buf* userFaultJump = nullptr;
    FaultRecord* userFault = nullptr;
};

thread_local ThreadSelf self;

int terminationSignal()
{
    return SIGRTMIN + 2;
}

// The termination handler never returns: under an emulator a signal return can
// give the thread another thread's thread pointer (and with it another thread's
// thread-local records). So the signal stays blocked until the thread has its base,
// and it is never sent while the thread is in a guarded section: the thread leaves
// at the section's end instead.
void setTerminationBlocked(bool blocked)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, terminationSignal());
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void unwindToBase()
{
    siglongjmp(*self.base, 1);
}

void onTerminationSignal(int)
{
    if (!self.base)
        return; // not yet at its base frame: the requested flag catches it there
    if (self.guardDepth > 0) {
        self.pending = 1;
        return;
    }
    unwindToBase();
}

void waitOn(sem_t* semaphore)
{
    while (sem_wait(semaphore) != 0 && errno == EINTR) {}
}

struct sigaction previousFault[NSIG];

// Fault handlers run on a stack of their own, so that a thread whose stack ran
// out still gets its report.
constexpr size_t alternateStackSize = 64 * 1024;

// Gives the calling thread an alternate signal stack unless it has one already
// (the address sanitizer sets up its own); answers the one made here, or null.
__attribute__((noinline)) void* setUpAlternateStack()
{
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return nullptr;
    void* memory = mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = alternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, alternateStackSize);
        return nullptr;
    }
    return memory;
}

void removeAlternateStack(void* memory)
{
    if (!memory)
        return;
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, alternateStackSize);
}

void onFault(int number, siginfo_t* info, void* context)
{
    if (self.faultJump) {
        sigjmp_buf* target = self.faultJump;
        self.faultJump = nullptr;
        siglongjmp(*target, number);
    }
    // In program code; a fault inside a guarded host section is the host's own.
    if (self.userFaultJump && self.guardDepth == 0) {
        sigjmp_buf* target = self.userFaultJump;
        captureFault(number, info, context, *self.userFault);
        self.userFaultJump = nullptr;
        self.userFault = nullptr;
        siglongjmp(*target, number);
    }
    struct sigaction const& previous = previousFault[number];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(number, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(number);
        return;
    }
    // Let the fault happen again with the default action.
    signal(number, SIG_DFL);
}

}

HostThread::~HostThread()
{
    sem_destroy(&gate);
    sem_destroy(&gone);
}

void HostThread::setUpSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // interrupt blocking calls
        sigaction(terminationSignal(), &action, nullptr);
    });
}

void setUpFaultSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int number : { SIGSEGV, SIGBUS, SIGILL, SIGFPE }) {
            struct sigaction action {};
            action.sa_sigaction = onFault;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
            sigaction(number, &action, &previousFault[number]);
        }
    });
}

void setFaultTarget(sigjmp_buf* target)
{
    self.faultJump = target;
}

void setUserFaultTarget(sigjmp_buf* target, FaultRecord* record)
{
    self.userFault = target ? record : nullptr;
    self.userFaultJump = target && record ? target : nullptr;
}
sigjmp_buf* faultTarget()
{
    return self.faultJump;
}

bool copyGuarded(void* destination, void const* source, uint32_t size)
{
    sigjmp_buf* const outer = self.faultJump;
    sigjmp_buf copying;
    // The fault handlers leave the signal mask as it was: nothing to restore.
    if (sigsetjmp(copying, 0) != 0) {
        self.faultJump = outer;
        return false;
    }
    self.faultJump = &copying;
    std::memcpy(destination, source, size);
    self.faultJump = outer;
    return true;
}

HostThread* HostThread::create(void (*body)(void*), void* argument, uint32_t stackSize)
{
    setUpSignals();
    auto* thread = new (std::nothrow) HostThread;
    if (!thread)
        return nullptr;
    sem_init(&thread->gate, 0, 0);
    sem_init(&thread->gone, 0, 0);
    thread->body = body;
    thread->argument = argument;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stackSize < minimumStack ? minimumStack : stackSize);
    thread->refs.store(2); // the creator's and the running thread's
    // The new thread starts with the termination signal blocked (see setTerminationBlocked).
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, terminationSignal());
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    int failed = pthread_create(&thread->handle, &attributes, threadMain, thread);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (failed) {
        delete thread;
        return nullptr;
    }
    return thread;
}

HostThread* HostThread::attachCurrent()
{
    auto* thread = new (std::nothrow) HostThread;
    if (!thread)
        return nullptr;
    sem_init(&thread->gate, 0, 0);
    sem_init(&thread->gone, 0, 0);
    thread->handle = pthread_self();
    thread->attached = true;
    thread->resumed.store(true);
    self.thread = thread;
    return thread;
}

HostThread* HostThread::current()
{
    return self.thread;
}

void HostThread::forgetCurrent()
{
    if (self.thread && self.thread->attached)
        self.thread = nullptr;
}

void HostThread::addRef()
{
    refs.fetch_add(1);
}

void HostThread::release()
{
    if (refs.fetch_sub(1) == 1)
        delete this;
}

void* HostThread::threadMain(void* raw)
{
    auto* thread = static_cast<HostThread*>(raw);
    self.thread = thread;
    void* alternateStack = setUpAlternateStack();
    sigjmp_buf base;
    if (sigsetjmp(base, 1) == 0) {
        self.base = &base;
        setTerminationBlocked(false);
        waitOn(&thread->gate);
        if (!thread->terminateRequested.load())
            thread->body(thread->argument);
        // A thread whose body returned keeps its records (and its pthread) until
        // the kernel ends it.
        parkCurrent();
    }
    self.base = nullptr;
    self.guardDepth = 0;
    self.pending = 0;
    self.faultJump = nullptr;
    self.userFaultJump = nullptr;
    self.userFault = nullptr;
    removeAlternateStack(alternateStack);
    if (self.blockingReference) {
        self.blockingReference->release();
        self.blockingReference = nullptr;
    }
    self.thread = nullptr;
    thread->exited.store(true);
    sem_post(&thread->gone);
    thread->release();
    return nullptr;
}

bool HostThread::resume()
{
    if (attached || resumed.exchange(true))
        return false;
    sem_post(&gate);
    return true;
}

void HostThread::terminate()
{
    if (terminateRequested.exchange(true))
        return;
    if (attached)
        return; // parked attached threads stay parked; nothing unwinds them
    if (exited.load())
        return;
    sem_post(&gate); // wakes a thread that waits to start or is parked
    // A thread inside a guarded section leaves when the section ends.
    uint32_t expected = 0;
    if (guardState.compare_exchange_strong(expected, signalSent))
        pthread_kill(handle, terminationSignal());
    waitOn(&gone);
}

void HostThread::parkCurrent()
{
    HostThread* thread = self.thread;
    for (;;) {
        if (thread && !thread->attached && thread->terminateRequested.load() && self.base && self.guardDepth == 0)
            unwindToBase();
        if (thread)
            waitOn(&thread->gate);
        else
            pause();
    }
}

bool HostThread::openGuard()
{
    uint32_t expected = 0;
    return guardState.compare_exchange_strong(expected, guardOpen);
}

void HostThread::closeGuard()
{
    guardState.store(0);
}

namespace {

// Only kernel threads are ever sent the termination signal.
HostThread* signalledThread()
{
    HostThread* thread = self.thread;
    return thread && !thread->isAttached() ? thread : nullptr;
}

void openGuarded()
{
    HostThread* thread = signalledThread();
    // The signal is on its way: leave now rather than be caught inside. Before its
    // base (and after it, on the way out) the signal is blocked and the section safe.
    if (thread && !thread->openGuard() && self.base)
        unwindToBase();
}

void closeGuarded()
{
    if (HostThread* thread = signalledThread()) {
        thread->closeGuard();
        if (thread->terminationRequested() && self.base)
            unwindToBase();
    }
    if (self.pending && self.base) {
        self.pending = 0;
        unwindToBase();
    }
}

}

TerminationGuard::TerminationGuard()
{
    if (self.guardDepth == 0)
        openGuarded();
    self.guardDepth = self.guardDepth + 1;
}

TerminationGuard::~TerminationGuard()
{
    self.guardDepth = self.guardDepth - 1;
    if (self.guardDepth == 0)
        closeGuarded(); // a termination that waited comes here
}

void resetTerminationGuards()
{
    bool const open = self.guardDepth > 0;
    self.guardDepth = 0;
    if (open)
        closeGuarded();
}

void setBlockingReference(_RefObj* object)
{
    self.blockingReference = object;
}

}
