#include "platform/loaderproto/StartBlockStream.h"

#include "runtime/Mem.h"
#include "runtime/Proc.h"

Ref<StartBlockStream> StartBlockStream::create()
{
    return create(reinterpret_cast<void const*>(Proc::startData()), Proc::startLength());
}

Ref<StartBlockStream> StartBlockStream::create(void const* data, uint32_t size)
{
    return Ref<StartBlockStream>(new StartBlockStream(data, data ? size : 0));
}

StartBlockStream::StartBlockStream(void const* data, uint32_t size)
    : m_data(static_cast<uint8_t const*>(data))
    , m_size(size)
{
}

uint32_t StartBlockStream::read(void* destination, uint32_t count)
{
    if (count > m_size - m_position)
        return 0;
    Mem::copy(m_data + m_position, destination, count);
    m_position += count;
    return count;
}

uint32_t StartBlockStream::size()
{
    return m_size;
}

uint32_t StartBlockStream::position()
{
    return m_position;
}

void StartBlockStream::setPosition(uint32_t position)
{
    if (position < m_size)
        m_position = position;
}

void const* StartBlockStream::data()
{
    return m_data;
}
