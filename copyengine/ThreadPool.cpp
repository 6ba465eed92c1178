#include "copyengine/ThreadPool.h"

#include "runtime/String.h"
#include "runtime/Thd.h"

// One worker thread of a pool: runs jobs until its thread is cancelled.
class ThreadPoolWorker : public Exec {
public:
    static constexpr uint32_t priority = 8;
    static constexpr uint32_t stackBytes = 0x10000;

    explicit ThreadPoolWorker(Ref<ThreadPool> const& pool)
        : m_pool(pool)
    {
    }

    // False when the thread cannot be had.
    bool begin()
    {
        lockRef();
        m_thread = Thd::create(Ref<Exec>(this), priority, stackBytes,
                               String::create("ThreadPoolWorker::ThreadPoolWorker"));
        unlockRef();
        if (!m_thread)
            return false;
        m_thread->start();
        return true;
    }

    void cancel()
    {
        if (m_thread)
            m_thread->cancel();
    }

    void run() override
    {
        while (!Thd::cancelled()) {
            Ref<Exec> job = m_pool->take();
            if (job)
                job->run();
        }
        // The pool and the worker hold each other until here.
        m_pool.release();
    }

private:
    Ref<ThreadPool> m_pool;
    Ref<Thd> m_thread;
};

ThreadPool::ThreadPool()
    : m_workers(TList<Ref<ThreadPoolWorker>>::create())
    , m_queue(TList<Ref<Exec>>::create())
    , m_lock(Mon::create())
    , m_available(Sem::create(0))
{
}

ThreadPool::~ThreadPool() = default;

Ref<ThreadPool> ThreadPool::create(uint32_t count)
{
    Ref<ThreadPool> pool(new ThreadPool());
    if (!pool || !pool->m_workers || !pool->m_queue || !pool->m_lock || !pool->m_available)
        return Ref<ThreadPool>();
    if (!pool->addWorkers(count)) {
        pool->shutdown();
        return Ref<ThreadPool>();
    }
    return pool;
}

bool ThreadPool::addWorkers(uint32_t count)
{
    lockRef();
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        Ref<ThreadPoolWorker> worker(new ThreadPoolWorker(Ref<ThreadPool>(this)));
        ok = worker && m_workers->ins(m_workers->count(), worker);
        if (ok)
            ok = worker->begin();
    }
    unlockRef();
    return ok;
}

void ThreadPool::add(Ref<Exec> job)
{
    if (!job)
        return;
    m_lock->lock();
    bool const queued = m_queue->ins(0, job);
    m_lock->unlock();
    if (queued)
        m_available->signal();
}

Ref<Exec> ThreadPool::take()
{
    m_available->wait();
    if (Thd::cancelled())
        return Ref<Exec>();
    m_lock->lock();
    Ref<Exec> job;
    uint32_t const count = m_queue->count();
    if (count > 0) {
        job = m_queue->get(count - 1);
        m_queue->del(count - 1);
    }
    m_lock->unlock();
    return job;
}

void ThreadPool::shutdown()
{
    Ref<TList<Ref<ThreadPoolWorker>>> workers = m_workers;
    m_workers = TList<Ref<ThreadPoolWorker>>::create();
    if (!workers)
        return;
    for (uint32_t i = 0; i < workers->count(); ++i)
        workers->get(i)->cancel();
    for (uint32_t i = 0; i < workers->count(); ++i)
        m_available->signal();
}
