#pragma once

// The host machine: the KernelTable, the kernel lock and the monitor thread that
// ends threads and removes processes, the machine commands, the soft-reset flag and
// the kernel-wide state that the start-up sets up.

#include "runtime/KernelInterface.h"

#include <cstdint>

namespace HostKernel {

class _Proc;
class _Thd;
class AddonDirectory;
class RegionList;

// Creates the kernel lock and the monitor's wake-up semaphore, fills the table and
// starts the monitor thread; once. False when something cannot be made.
bool hostInitMachine();
KernelTable const* hostKernelTable();

// KernelTable entries (also called directly by the host).
uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t machineQuery(uint32_t kind, void* out);

// The machine answers given on both the call-112 and the machineCommand paths:
// tick (0), ticks per second (6), boot flags (11), hosted (40), end the host
// (0x8002, 0x4000), soft-reset flag (0x8003), 0x4006. False for other numbers.
bool sharedMachineAnswer(uint32_t number, uint32_t& answer);

uint32_t tickCount();

// The kernel lock (the system-monitor semaphore).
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

// The soft-reset flag: set by the close of the display window, read and cleared
// by the programs.
bool w32RequestSoftReset();
uint32_t takeSoftReset();

void setBootFlags(uint32_t flags);
uint32_t bootFlags();

// Where the add-on packet comes from: a file with the packet appended (the
// executable by default) or a packet file (a file without a trailer is the packet).
void setPacketSource(char const* path, bool packetFile);
// Loads a fresh copy of the packet; null when there is none.
uint8_t* W32GetAddonAddress(uint32_t* size);

// Ends the whole host process.
[[noreturn]] void hostEnd(int code);

// Kernel-wide state made by the start-up.
_Proc* selfProcess();
void setSelfProcess(_Proc* process);
RegionList& hostRegions();
AddonDirectory& addonDirectory();
bool addonReady();
// Parses the add-on directory once.
bool parseAddonDirectory();

}
