#include "copyengine/DataBuffer.h"

#include "platform/hostcall/CopyCount.h"
#include "runtime/Mem.h"

DataBuffer::DataBuffer()
    : data(nullptr)
    , position(0)
    , length(0)
{
}

DataBuffer::DataBuffer(void* memory, uint32_t size)
    : data(static_cast<uint8_t*>(memory))
    , position(0)
    , length(size)
{
}

DataBuffer::~DataBuffer() = default;

uint32_t DataBuffer::read(void* destination, uint32_t count)
{
    uint32_t const left = position < length ? length - position : 0;
    uint32_t const taken = count < left ? count : left;
    if (taken) {
        Mem::copy(data + position, destination, taken);
        CopyCount::add(taken);
    }
    position += taken;
    return taken;
}
