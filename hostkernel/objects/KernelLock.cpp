/*
 * Serialises kernel work with one semaphore and does teardown on a detached thread. A caller takes
 * the lock, fills a request slot and calls wakeMonitor in place of kernelUnlock; the monitor then
 * works under that same lock and posts it. createKernelLock comes before all other calls.
 */
#include "hostkernel/objects/KernelLock.h"

#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostThread.h"

#include <cerrno>
#include <pthread.h>
#include <semaphore.h>

namespace HostKernel {

namespace {

sem_t systemMonitor;
sem_t wakeUp;

// Each slot holds a single request; a second one made before the monitor runs replaces the first.
_Thd* threadToEnd = nullptr;
_Proc* processToRemove = nullptr;

void waitOn(sem_t* semaphore)
{
    // A signal can interrupt the wait; without the retry the caller would go on without the lock.
    while (sem_wait(semaphore) != 0 && errno == EINTR) {}
}

void* monitorMain(void*)
{
    for (;;) {
        waitOn(&wakeUp);
        if (_Thd* thread = threadToEnd) {
            // Emptied first, because removeProcess below reads this slot too and would end the
            // same thread again.
            threadToEnd = nullptr;
            endThread(thread);
        }
        if (_Proc* process = processToRemove) {
            removeProcess(process);
            processToRemove = nullptr;
        }
        sem_post(&systemMonitor);
    }
    return nullptr;
}

}

bool createKernelLock()
{
    return sem_init(&systemMonitor, 0, 1) == 0 && sem_init(&wakeUp, 0, 0) == 0;
}

bool startMonitor()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, HostThread::minimumStack);
    pthread_t monitor;
    bool started = pthread_create(&monitor, &attributes, monitorMain, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void kernelLock()
{
    waitOn(&systemMonitor);
}
void kernelUnlock()
{
    sem_post(&systemMonitor);
}
void wakeMonitor()
{
    sem_post(&wakeUp);
}

void requestThreadEnd(_Thd* thread)
{
    threadToEnd = thread;
}
_Thd* pendingThreadEnd()
{
    return threadToEnd;
}
void clearThreadEnd()
{
    threadToEnd = nullptr;
}
void requestProcessRemoval(_Proc* process)
{
    processToRemove = process;
}
_Proc* pendingProcessRemoval()
{
    return processToRemove;
}
void clearProcessRemoval()
{
    processToRemove = nullptr;
}

}
