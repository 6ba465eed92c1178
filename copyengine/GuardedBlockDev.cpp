#include "copyengine/GuardedBlockDev.h"

#include "runtime/PMem.h"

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

uint32_t GuardedBlockDev::blockSize() { return m_inner->blockSize(); }
uint32_t GuardedBlockDev::blockCount() { return m_inner->blockCount(); }

uint32_t GuardedBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return m_inner->readShared(start, count, byteOffset);
}

uint32_t GuardedBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    return m_inner->read(start, count, buffer);
}

uint32_t GuardedBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (!m_writable)
        return 0;
    return m_inner->writeShared(start, count, byteOffset);
}

uint32_t GuardedBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!m_writable)
        return 0;
    return m_inner->write(start, count, buffer);
}

void GuardedBlockDev::attach(Ref<PMem> const& memory) { m_inner->attach(memory); }
Ref<String> GuardedBlockDev::description0() { return m_inner->description0(); }
Ref<String> GuardedBlockDev::description1() { return m_inner->description1(); }
Ref<String> GuardedBlockDev::description2() { return m_inner->description2(); }
Ref<String> GuardedBlockDev::description3() { return m_inner->description3(); }
Ref<String> GuardedBlockDev::description4() { return m_inner->description4(); }
Ref<String> GuardedBlockDev::description5() { return m_inner->description5(); }
Ref<String> GuardedBlockDev::description6() { return m_inner->description6(); }
Ref<String> GuardedBlockDev::description7() { return m_inner->description7(); }
uint32_t GuardedBlockDev::flagMask() { return m_inner->flagMask(); }
uint32_t GuardedBlockDev::flags() { return m_inner->flags(); }
void GuardedBlockDev::setFlags(uint32_t flags) { m_inner->setFlags(flags); }
uint32_t GuardedBlockDev::cacheSize() { return m_inner->cacheSize(); }
uint32_t GuardedBlockDev::spare() { return m_inner->spare(); }
