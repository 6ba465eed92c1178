#include "copyengine/MemBufferStream.h"

#include "platform/hostcall/CopyCount.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

MemBufferStream::MemBufferStream()
    : data(nullptr)
    , capacity(0)
    , position(0)
    , owned(false)
{
}

MemBufferStream::MemBufferStream(uint32_t wanted)
    : data(static_cast<uint8_t*>(Heap::alloc(wanted)))
    , capacity(data ? wanted : 0)
    , position(0)
    , owned(data != nullptr)
{
}

MemBufferStream::~MemBufferStream()
{
    if (owned)
        Heap::free(data);
}

void MemBufferStream::reset(void* memory, uint32_t size)
{
    if (owned)
        Heap::free(data);
    data = static_cast<uint8_t*>(memory);
    capacity = size;
    position = 0;
    owned = false;
}

uint32_t MemBufferStream::write(void const* source, uint32_t count)
{
    uint32_t const room = position < capacity ? capacity - position : 0;
    uint32_t const taken = count < room ? count : room;
    if (taken) {
        Mem::copy(source, data + position, taken);
        CopyCount::add(taken);
    }
    position += taken;
    return taken;
}
