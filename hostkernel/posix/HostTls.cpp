/*
 * Keeps a call block pointer and a last-error value per thread; a new thread starts with null and
 * 0.
 */
#include "hostkernel/posix/HostTls.h"

namespace HostKernel {

namespace {
thread_local KernelCallBlock* callBlockSlot = nullptr;
thread_local uint32_t lastErrorSlot = 0;
}

KernelCallBlock* tlsCallBlock()
{
    return callBlockSlot;
}
void setTlsCallBlock(KernelCallBlock* block)
{
    callBlockSlot = block;
}
uint32_t tlsLastError()
{
    return lastErrorSlot;
}
void setTlsLastError(uint32_t code)
{
    lastErrorSlot = code;
}

}
