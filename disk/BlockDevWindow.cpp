#include "disk/BlockDevWindow.h"

Ref<BlockDev> BlockDevWindow::create(Ref<BlockDev> inner, uint32_t first, uint32_t last)
{
    Ref<BlockDevWindow> window(new BlockDevWindow());
    if (!window)
        return Ref<BlockDev>();
    window->m_inner = inner;
    uint32_t const innerCount = inner ? inner->blockCount() : 0;
    if (first < innerCount && last >= first) {
        if (last > innerCount - 1)
            last = innerCount - 1;
        window->m_first = first;
        window->m_last = last;
        window->m_count = last - first + 1;
    }
    return Ref<BlockDev>(window);
}

BlockDevWindow::~BlockDevWindow() = default;

bool BlockDevWindow::clip(uint32_t start, uint32_t& count, uint32_t& innerStart) const
{
    if (start >= m_count || !m_inner)
        return false;
    if (count > m_count - start)
        count = m_count - start;
    innerStart = start + m_first;
    return true;
}

uint32_t BlockDevWindow::blockSize()
{
    return m_inner ? m_inner->blockSize() : 0;
}

uint32_t BlockDevWindow::blockCount()
{
    return m_count;
}

uint32_t BlockDevWindow::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint32_t innerStart = 0;
    return clip(start, count, innerStart) ? m_inner->readShared(innerStart, count, byteOffset) : 0;
}

uint32_t BlockDevWindow::read(uint32_t start, uint32_t count, void* buffer)
{
    uint32_t innerStart = 0;
    return clip(start, count, innerStart) ? m_inner->read(innerStart, count, buffer) : 0;
}

uint32_t BlockDevWindow::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint32_t innerStart = 0;
    return clip(start, count, innerStart) ? m_inner->writeShared(innerStart, count, byteOffset) : 0;
}

uint32_t BlockDevWindow::write(uint32_t start, uint32_t count, void const* buffer)
{
    uint32_t innerStart = 0;
    return clip(start, count, innerStart) ? m_inner->write(innerStart, count, buffer) : 0;
}

void BlockDevWindow::attach(Ref<PMem> const& memory)
{
    if (m_inner)
        m_inner->attach(memory);
}

Ref<String> BlockDevWindow::description0() { return m_inner ? m_inner->description0() : Ref<String>(); }
Ref<String> BlockDevWindow::description1() { return m_inner ? m_inner->description1() : Ref<String>(); }
Ref<String> BlockDevWindow::description2() { return m_inner ? m_inner->description2() : Ref<String>(); }
Ref<String> BlockDevWindow::description3() { return m_inner ? m_inner->description3() : Ref<String>(); }
Ref<String> BlockDevWindow::description4() { return m_inner ? m_inner->description4() : Ref<String>(); }
Ref<String> BlockDevWindow::description5() { return m_inner ? m_inner->description5() : Ref<String>(); }
Ref<String> BlockDevWindow::description6() { return m_inner ? m_inner->description6() : Ref<String>(); }
Ref<String> BlockDevWindow::description7() { return m_inner ? m_inner->description7() : Ref<String>(); }

uint32_t BlockDevWindow::flagMask()
{
    return m_inner ? m_inner->flagMask() : 0;
}

uint32_t BlockDevWindow::flags()
{
    return m_inner ? m_inner->flags() : 0;
}

void BlockDevWindow::setFlags(uint32_t flags)
{
    if (m_inner)
        m_inner->setFlags(flags);
}

uint32_t BlockDevWindow::cacheSize()
{
    return m_inner ? m_inner->cacheSize() : 0;
}

uint32_t BlockDevWindow::spare()
{
    return m_inner ? m_inner->spare() : 0;
}
