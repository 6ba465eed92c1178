#include "copyengine/GuardedBlockDev.h"

GuardedBlockDev::GuardedBlockDev(Ref<BlockDev> const& inner, bool writable)
    : m_inner(inner)
    , m_writable(writable)
{
}

GuardedBlockDev::~GuardedBlockDev() = default;

Ref<GuardedBlockDev> GuardedBlockDev::create(Ref<BlockDev> inner, bool writable)
{
    if (!inner)
        return Ref<GuardedBlockDev>();
    return Ref<GuardedBlockDev>(new GuardedBlockDev(inner, writable));
}

BlockDev* GuardedBlockDev::innerDevice()
{
    return m_inner.get();
}

uint32_t GuardedBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (!m_writable)
        return 0;
    return ForwardingBlockDev::writeShared(start, count, byteOffset);
}

uint32_t GuardedBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!m_writable)
        return 0;
    return ForwardingBlockDev::write(start, count, buffer);
}
