#include "runtime/textio/MemOutStrm.h"

#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

MemOutStrm::~MemOutStrm()
{
    Heap::free(m_data);
}

Ref<MemOutStrm> MemOutStrm::create()
{
    return Ref<MemOutStrm>(new MemOutStrm());
}

bool MemOutStrm::grow(uint32_t capacity)
{
    auto* grown = static_cast<uint8_t*>(Heap::alloc(capacity));
    if (!grown)
        return false;
    Mem::copy(m_data, grown, m_size);
    Mem::fill8(grown + m_size, capacity - m_size, 0);
    Heap::free(m_data);
    m_data = grown;
    m_capacity = capacity;
    return true;
}

uint32_t MemOutStrm::write(void const* source, uint32_t count)
{
    KORVANE_ASSERT(m_position <= m_size && m_size <= m_capacity);
    if (count == 0)
        return 0;
    if (count > 0xFFFFFFFFu - m_position)
        return 0;
    uint32_t end = m_position + count;
    if (end > m_capacity) {
        uint32_t doubled = m_position > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * m_position;
        if (!grow(end > doubled ? end : doubled))
            return 0;
    }
    Mem::copy(source, m_data + m_position, count);
    m_position = end;
    if (m_size < m_position)
        m_size = m_position;
    return count;
}

bool MemOutStrm::seek(uint32_t position)
{
    if (position >= m_size)
        return false;
    m_position = position;
    return true;
}

uint32_t MemOutStrm::size()
{
    return m_size;
}

bool MemOutStrm::resize(uint32_t size)
{
    if (size == 0) {
        m_position = 0;
        return true;
    }
    if (size > m_capacity) {
        if (!grow(size))
            return false;
        m_size = size;
        return true;
    }
    m_size = size;
    if (m_position >= size)
        m_position = 0;
    return true;
}

uint32_t MemOutStrm::capacity()
{
    return m_capacity;
}

void* MemOutStrm::data()
{
    return m_data;
}
