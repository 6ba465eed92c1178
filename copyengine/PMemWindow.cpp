#include "copyengine/PMemWindow.h"

PMemWindow::PMemWindow(Ref<PMem> inner, uint32_t offset, uint32_t size)
    : m_inner(inner)
    , m_offset(offset)
    , m_size(size)
{
}

PMemWindow::~PMemWindow() = default;

uint32_t PMemWindow::id() { return m_inner->id(); }
bool PMemWindow::map(uint32_t process) { return m_inner->map(process); }
bool PMemWindow::unmap(uint32_t process) { return m_inner->unmap(process); }
uint32_t PMemWindow::size() { return m_size; }
uint8_t* PMemWindow::addressAt(uint32_t offset) { return m_inner->addressAt(m_offset + offset); }
uint8_t* PMemWindow::address() { return m_inner->addressAt(m_offset); }
uint32_t PMemWindow::physicalAt(uint32_t offset) { return m_inner->physicalAt(m_offset + offset); }
uint32_t PMemWindow::physicalAddress() { return m_inner->physicalAt(m_offset); }
