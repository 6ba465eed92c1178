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
}
