#pragma once

// The two thread-local slots of the host: the calling thread's call block and its
// last-error value.

#include "runtime/KernelInterface.h"

namespace HostKernel {

KernelCallBlock* tlsCallBlock();
void setTlsCallBlock(KernelCallBlock* block);
uint32_t tlsLastError();
void setTlsLastError(uint32_t code);

}
