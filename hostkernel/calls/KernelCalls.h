/*
 * Declares the handlers of the kernel calls, all with the signature of KernelHandler so that
 * KernelEntry.cpp can place them in its table by call number. dispatch runs them with the kernel
 * lock held, passing the caller's process, thread and parameter block. A handler may read
 * arguments from the block and write extra outputs there, but its return value becomes
 * block->result and its error goes through setTlsLastError.
 */
#pragma once

// The handlers of the numbered kernel calls, grouped by topic.

#include "hostkernel/calls/KernelEntry.h"

namespace HostKernel {

// One macro keeps the signatures identical; a handler whose parameters differed would not convert
// to KernelHandler. It is undefined after the last declaration, so it does not leak into files
// that include this one.
#define KORVANE_KERNEL_HANDLER(name) uint32_t name(_Proc* process, _Thd* thread, KernelCallBlock* block)

// Ports, connections and messages (PortCalls.cpp).
KORVANE_KERNEL_HANDLER(callRegisterPort);
KORVANE_KERNEL_HANDLER(callReceivePortEvent);
KORVANE_KERNEL_HANDLER(callConnectPort);
KORVANE_KERNEL_HANDLER(callSendMessage);
KORVANE_KERNEL_HANDLER(callConnectionAlive);
KORVANE_KERNEL_HANDLER(callConnectionSignal);
KORVANE_KERNEL_HANDLER(callCreateMessage);
KORVANE_KERNEL_HANDLER(callOpenMessage);
KORVANE_KERNEL_HANDLER(callReplyMessage);
KORVANE_KERNEL_HANDLER(callPollReply);

// Handles and system information (SystemCalls.cpp).
KORVANE_KERNEL_HANDLER(callCloseHandle);
KORVANE_KERNEL_HANDLER(callHandleObject);
KORVANE_KERNEL_HANDLER(callSysInfo);
KORVANE_KERNEL_HANDLER(callDebugWrite);
KORVANE_KERNEL_HANDLER(callSysCommand);
// Serves two call numbers, 130 and 131.
KORVANE_KERNEL_HANDLER(callStubZero);

// Threads and processes (ThreadCalls.cpp).
KORVANE_KERNEL_HANDLER(callCreateThread);
KORVANE_KERNEL_HANDLER(callStartThread);
KORVANE_KERNEL_HANDLER(callSetThreadPriority);
KORVANE_KERNEL_HANDLER(callEndThread);
KORVANE_KERNEL_HANDLER(callCreateProcess);
KORVANE_KERNEL_HANDLER(callCurrentProcess);
KORVANE_KERNEL_HANDLER(callKillProcess);
KORVANE_KERNEL_HANDLER(callNextProcess);
KORVANE_KERNEL_HANDLER(callProcessInfo);
KORVANE_KERNEL_HANDLER(callStartParameters);
KORVANE_KERNEL_HANDLER(callExitProcess);
KORVANE_KERNEL_HANDLER(callChildExit);

// Semaphores (SemaphoreCalls.cpp).
KORVANE_KERNEL_HANDLER(callCreateSem);

// Memory (MemoryCalls.cpp).
KORVANE_KERNEL_HANDLER(callVmemAlloc);
// Returns 0 whatever happens, so the result tells the program nothing.
KORVANE_KERNEL_HANDLER(callVmemFree);
KORVANE_KERNEL_HANDLER(callVmemCommit);
KORVANE_KERNEL_HANDLER(callVmemRelease);
// Takes the space from the host directly, outside the process's own region list.
KORVANE_KERNEL_HANDLER(callReserveAddressSpace);
KORVANE_KERNEL_HANDLER(callReleaseAddressSpace);
KORVANE_KERNEL_HANDLER(callCreateShMem);
KORVANE_KERNEL_HANDLER(callOpenShMem);
// Maps nothing: it grants or withdraws a process's right to open the block.
KORVANE_KERNEL_HANDLER(callMapShMem);
KORVANE_KERNEL_HANDLER(callCreatePMem);
KORVANE_KERNEL_HANDLER(callOpenPMem);
// Like callMapShMem, changes who may open a block, not where it lies.
KORVANE_KERNEL_HANDLER(callMapPMem);

// The simulated machine's hardware (HardwareCalls.cpp).
KORVANE_KERNEL_HANDLER(callReservePorts);
KORVANE_KERNEL_HANDLER(callReleasePorts);
KORVANE_KERNEL_HANDLER(callPortIn);
KORVANE_KERNEL_HANDLER(callPortOut);
KORVANE_KERNEL_HANDLER(callPortInString);
KORVANE_KERNEL_HANDLER(callPortOutString);
// Sits in the table under KernelCall::vmemMapPhysical, although it is grouped with the hardware
// here.
KORVANE_KERNEL_HANDLER(callMapPhysical);
KORVANE_KERNEL_HANDLER(callRegisterRead);
KORVANE_KERNEL_HANDLER(callRegisterWrite);
KORVANE_KERNEL_HANDLER(callReserveIrq);
KORVANE_KERNEL_HANDLER(callReleaseIrq);
KORVANE_KERNEL_HANDLER(callWaitIrq);
KORVANE_KERNEL_HANDLER(callFindPciClass);
KORVANE_KERNEL_HANDLER(callFindPciIds);
KORVANE_KERNEL_HANDLER(callPciFunctionInfo);
KORVANE_KERNEL_HANDLER(callPciConfigRead);
KORVANE_KERNEL_HANDLER(callPciConfigWrite);

// Add-on files (AddonFileCalls.cpp).
KORVANE_KERNEL_HANDLER(callOpenEmbFile);
KORVANE_KERNEL_HANDLER(callReadEmbFile);
KORVANE_KERNEL_HANDLER(callSeekEmbFile);
KORVANE_KERNEL_HANDLER(callEmbFileSize);
KORVANE_KERNEL_HANDLER(callEmbFilePosition);
KORVANE_KERNEL_HANDLER(callHostDriveCount);
KORVANE_KERNEL_HANDLER(callHostDriveInfo);

#undef KORVANE_KERNEL_HANDLER

// A name from a 32-byte block field: its first 31 bytes, terminated.
void blockName(char (&out)[32], char const* field);

}
