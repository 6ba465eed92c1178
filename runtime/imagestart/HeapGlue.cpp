// The C++ allocation operators of every image, on the runtime heap. Calls go to
// Heap directly inside oscore and through oscore's import library elsewhere.
#include "runtime/Heap.h"

#include <cstddef>

void* operator new(size_t size)
{
    return Heap::alloc(size);
}

void* operator new[](size_t size)
{
    return Heap::alloc(size);
}

void operator delete(void* memory) noexcept
{
    Heap::free(memory);
}

void operator delete[](void* memory) noexcept
{
    Heap::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    Heap::free(memory);
}

void operator delete[](void* memory, size_t) noexcept
{
    Heap::free(memory);
}
