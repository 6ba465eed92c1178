#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ThreadPool.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

// A job that signals its completion semaphore when its work is done, whether a
// pool's worker or the submitter itself runs it. One submission at a time: the
// submitter waits before it submits the job again. A pool's worker drops its
// reference after the signal, so the last one may go on that thread: a job only
// borrows what it works on, and its owner keeps those objects.
class COPYENGINE_API PoolJob : public Exec {
public:
    ~PoolJob() override;

    void run() override;
    // On the pool when there is one, else at once on the calling thread.
    void submit(Ref<ThreadPool> const& pool);
    // Until the submitted run has ended.
    void wait();
    bool isValid() const { return bool(m_done); }

protected:
    PoolJob();
    virtual void work() = 0;

private:
    Ref<Sem> m_done;
};
