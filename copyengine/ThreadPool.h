#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Exec.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"

#include <cstdint>

class ThreadPoolWorker;

// A fixed set of worker threads that take jobs from one shared queue, oldest
// first. A job is an Exec; the submitter learns its end from the job itself (see
// PoolJob). The owner calls shutdown before it drops the pool.
class COPYENGINE_API ThreadPool : public Object {
public:
    // count workers, all started; empty when a thread cannot be had (the workers
    // made so far are shut down again).
    static Ref<ThreadPool> create(uint32_t count);

    ~ThreadPool() override;

    void add(Ref<Exec> job);
    // The oldest job; empty once the calling worker has been cancelled.
    Ref<Exec> take();
    // Ends every worker: a running job is finished first, queued ones never run.
    void shutdown();

    uint32_t workerCount() const { return m_workers ? m_workers->count() : 0; }

private:
    ThreadPool();
    bool addWorkers(uint32_t count);

    Ref<TList<Ref<ThreadPoolWorker>>> m_workers;
    Ref<TList<Ref<Exec>>> m_queue; // newest at the front
    Ref<Mon> m_lock;
    Ref<Sem> m_available;
};
