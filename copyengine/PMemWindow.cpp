#include "copyengine/PMemWindow.h"

#include "runtime/Assert.h"

PMemWindow::PMemWindow(Ref<PMem> inner, uint32_t offset, uint32_t size)
    : m_inner(inner)
    , m_offset(offset)
    , m_size(size)
{
    KORVANE_ASSERT(inner && offset <= inner->size() && size <= inner->size() - offset);
}

PMemWindow::~PMemWindow() = default;

uint32_t PMemWindow::size()
{
    return m_size;
}

uint8_t* PMemWindow::address(uint32_t offset)
{
    return offset < m_size ? m_inner->address(m_offset + offset) : nullptr;
}
