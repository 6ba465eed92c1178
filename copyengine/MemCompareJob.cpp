#include "copyengine/MemCompareJob.h"

#include "runtime/Mem.h"

Ref<MemCompareJob> MemCompareJob::create()
{
    Ref<MemCompareJob> job(new MemCompareJob());
    if (!job || !job->isValid())
        return Ref<MemCompareJob>();
    return job;
}

MemCompareJob::~MemCompareJob() = default;

void MemCompareJob::set(void const* first, void const* second, uint32_t length)
{
    m_first = first;
    m_second = second;
    m_length = length;
}

void MemCompareJob::work()
{
    m_equal = Mem::equal(m_first, m_second, m_length);
    m_differing = 0;
    if (m_equal || m_blockSize == 0)
        return;
    uint8_t const* const first = static_cast<uint8_t const*>(m_first);
    uint8_t const* const second = static_cast<uint8_t const*>(m_second);
    for (uint32_t at = 0; at < m_length; at += m_blockSize) {
        uint32_t const part = m_length - at < m_blockSize ? m_length - at : m_blockSize;
        if (!Mem::equal(first + at, second + at, part))
            ++m_differing;
    }
}
