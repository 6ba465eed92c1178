#pragma once

// The runtime's side of the kernel interface: the process's KernelTable and the
// few steps every wrapper shares (make a numbered call, copy a name into a block
// field, close a handle, keep a failed call's error as the thread's last error).

#include "runtime/KernelInterface.h"
#include "runtime/OscoreApi.h"

namespace KernelCall {

// The table the process's entry point received; null before runtimeStart.
OSCORE_API KernelTable const* table();
OSCORE_API void setTable(KernelTable const* table);

// The calling thread's call block.
OSCORE_API KernelCallBlock* block();

// Writes the number, makes the call and answers the block's result word.
OSCORE_API uint32_t invoke(KernelCallBlock* block, uint32_t number);

// Copies a name into a 32-byte block field: cut to its first 31 characters and
// zero-terminated; a null name writes a single 0 byte.
OSCORE_API void copyName(char* field, char const* name);

// KernelCall::closeHandle with the result preset to 0xFFFFFFFF: false only when
// the kernel leaves 0 in the result word.
OSCORE_API bool close(uint32_t kind, uint32_t handle);

// The thread's last error (KernelTable::lastError).
OSCORE_API uint32_t lastError();
OSCORE_API void setLastError(uint32_t code);

// Keeps the block's error word as the thread's last error.
OSCORE_API void keepError(KernelCallBlock* block);

// What a port or register read of width bytes answers when its call failed: all
// ones when the machine's hardware is gone (as an absent device answers), else 0.
OSCORE_API uint32_t failedRead(uint32_t width);

// Whole pages from the kernel: KernelCall::vmemCommit at an address of the
// kernel's choice (0 when none), and KernelCall::vmemFree.
OSCORE_API void* commitPages(uint32_t size);
OSCORE_API void freePages(void* address);

}
