#pragma once

// The kernel lock (the system-monitor semaphore) and the monitor thread that ends
// threads and removes processes while holding it.

namespace HostKernel {

class _Proc;
class _Thd;

// Creates the lock and the monitor's wake-up semaphore; false when they cannot be made.
bool createKernelLock();
// Starts the monitor thread; false when it cannot be started.
bool startMonitor();

void kernelLock();
void kernelUnlock();
// Hands the held kernel lock to the monitor thread, which releases it when done.
void wakeMonitor();

// Work for the monitor thread; set under the kernel lock.
void requestThreadEnd(_Thd* thread);
_Thd* pendingThreadEnd();
void clearThreadEnd();
void requestProcessRemoval(_Proc* process);
_Proc* pendingProcessRemoval();
void clearProcessRemoval();

}
