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

bool BlockDevWindow::placeTransfer(uint32_t start, uint32_t& count, uint32_t& innerStart) const
{
    if (start >= m_count || !m_inner)
        return false;
    if (count > m_count - start)
        count = m_count - start;
    innerStart = start + m_first;
    return true;
}

uint32_t BlockDevWindow::blockCount()
{
    return m_count;
}
