/*
 * Picks heap or kernel pages by the capacity alone, with the same test both ways: 4096 bytes use
 * the heap, 4097 use pages.
 */
#include "runtime/MessageBuffer.h"

#include "runtime/Heap.h"
#include "runtime/KernelCall.h"

void* allocateMessageBuffer(uint32_t capacity)
{
    if (capacity > messageHeapLimit)
        return KernelCall::commitPages(capacity);
    return Heap::alloc(capacity);
}

void releaseMessageBuffer(void* buffer, uint32_t capacity)
{
    if (!buffer)
        return;
    if (capacity > messageHeapLimit)
        KernelCall::freePages(buffer);
    else
        Heap::free(buffer);
}
