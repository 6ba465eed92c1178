#include "copyengine/PoolJob.h"

PoolJob::PoolJob()
    : m_done(Sem::create(0))
{
}

PoolJob::~PoolJob() = default;

void PoolJob::run()
{
    work();
    m_done->signal();
}

void PoolJob::submit(Ref<ThreadPool> const& pool)
{
    if (pool)
        pool->add(Ref<Exec>(this));
    else
        run();
}

void PoolJob::wait()
{
    m_done->wait();
}
