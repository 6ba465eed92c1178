/*
 * Holds the process's kernel table and makes the numbered calls through it. setTable must run
 * before the other functions, which use the table unchecked. A caller fills the thread's block,
 * invokes, and reads the results before the next call reuses the block.
 */
#include "runtime/KernelCall.h"

namespace {
KernelTable const* processTable = nullptr;
}

KernelTable const* KernelCall::table()
{
    return processTable;
}

void KernelCall::setTable(KernelTable const* table)
{
    processTable = table;
}

KernelCallBlock* KernelCall::block()
{
    return processTable->callBlock();
}

uint32_t KernelCall::invoke(KernelCallBlock* block, uint32_t number)
{
    block->callNumber = number;
    processTable->kernelCall();
    return block->result;
}

// The loop stops at 31 characters, which leaves the last byte of the field for the terminating 0.
void KernelCall::copyName(char* field, char const* name)
{
    uint32_t length = 0;
    if (name) {
        while (length < kernelNameField - 1 && name[length]) {
            field[length] = name[length];
            ++length;
        }
    }
    field[length] = 0;
}

bool KernelCall::close(uint32_t kind, uint32_t handle)
{
    KernelCallBlock* callBlock = block();
    callBlock->handleKind = kind;
    callBlock->handle = handle;
    // The preset makes a call that leaves the result word alone count as success.
    callBlock->result = 0xFFFFFFFFu;
    return invoke(callBlock, KernelCall::closeHandle) != 0;
}

uint32_t KernelCall::lastError()
{
    // The same table function reads and sets; this special argument asks it to read.
    return processTable->lastError(kernelReadLastError);
}

void KernelCall::setLastError(uint32_t code)
{
    processTable->lastError(code);
}

void KernelCall::keepError(KernelCallBlock* block)
{
    setLastError(block->errorCode);
}

uint32_t KernelCall::failedRead(uint32_t width)
{
    if (lastError() != KernelError::hardwareGone)
        return 0;
    // Width 2 gives (1 << 16) - 1 = 0xFFFF. Width 4 is handled apart because shifting a 32-bit
    // value by 32 is undefined.
    return width >= sizeof(uint32_t) ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void* KernelCall::commitPages(uint32_t size)
{
    KernelCallBlock* callBlock = block();
    callBlock->vmemSize = size;
    // The block may still hold an address from an earlier call.
    callBlock->vmemAddress = 0;
    return reinterpret_cast<void*>(invoke(callBlock, KernelCall::vmemCommit));
}

void KernelCall::freePages(void* address)
{
    KernelCallBlock* callBlock = block();
    callBlock->vmemAddress = reinterpret_cast<uint32_t>(address);
    invoke(callBlock, KernelCall::vmemFree);
}
