#include "copyengine/image/ImageCopyTaskBase.h"

#include "copyengine/CopyTaskBase.h"
#include "runtime/Heap.h"
#include "runtime/String.h"

#include <new>

namespace {

constexpr uint32_t workerPriority = 8;
constexpr uint32_t workerStackBytes = 0x10000;

}

ImageCopyTaskBase::ImageCopyTaskBase(uint32_t targetCount)
    : m_pauseSem(Sem::create(0))
    , m_workerLock(Mon::create())
    , m_targetCount(0)
    , m_targets(nullptr)
{
    if (targetCount > 0 && targetCount <= 0xFFFFFFFFu / sizeof(TargetCounters))
        m_targets = static_cast<TargetCounters*>(Heap::alloc(uint32_t(targetCount * sizeof(TargetCounters))));
    if (m_targets) {
        for (uint32_t i = 0; i < targetCount; ++i)
            new (&m_targets[i]) TargetCounters();
        m_targetCount = targetCount;
    }
}

ImageCopyTaskBase::~ImageCopyTaskBase()
{
    for (uint32_t i = 0; i < m_targetCount; ++i)
        m_targets[i].~TargetCounters();
    Heap::free(m_targets);
}

KORVANE_REFCOUNT_FORWARD(ImageCopyTaskBase, CopyTask);

Ref<Thd> ImageCopyTaskBase::worker()
{
    m_workerLock->lock();
    Ref<Thd> thread = m_worker;
    m_workerLock->unlock();
    return thread;
}

void ImageCopyTaskBase::start()
{
    m_workerLock->lock();
    if (m_started) {
        m_workerLock->unlock();
        return;
    }
    Ref<Thd> thread = Thd::create(Ref<Exec>(this), workerPriority, workerStackBytes,
                                  String::create("ImageCopyTaskBase::start"));
    if (!thread) {
        m_workerLock->unlock();
        return;
    }
    m_worker = thread;
    m_started = true;
    m_workerLock->unlock();
    m_running.store(true);
    thread->start();
}

void ImageCopyTaskBase::pause()
{
    if (m_running.load() && worker())
        m_running.store(false);
}

void ImageCopyTaskBase::resume()
{
    if (m_running.load() || !worker())
        return;
    m_running.store(true);
    m_pauseSem->signal();
}

void ImageCopyTaskBase::cancel()
{
    if (m_running.load())
        return;
    m_workerLock->lock();
    Ref<Thd> thread = m_worker;
    m_worker.release();
    m_workerLock->unlock();
    if (!thread)
        return;
    thread->cancel();
    m_running.store(false);
    m_pauseSem->signal();
}

bool ImageCopyTaskBase::checkpoint()
{
    if (Thd::cancelled())
        return true;
    uint32_t sleepMs = 0;
    if (m_chunkCounter.load() >= m_throttleEvery.load()) {
        sleepMs = m_throttleSleepMs.load();
        m_chunkCounter.store(0);
    }
    Thd::sleep(sleepMs);
    // A resume that came before the worker got here left a signal behind:
    // waking on it while paused again must not end the pause.
    while (!m_running.load() && !Thd::cancelled())
        m_pauseSem->wait();
    return Thd::cancelled();
}

void ImageCopyTaskBase::setThrottle(uint32_t sleepMs, uint32_t everyChunks)
{
    m_throttleSleepMs.store(sleepMs);
    m_throttleEvery.store(everyChunks);
}

uint32_t ImageCopyTaskBase::getTimeSpent()
{
    return 0;
}

uint32_t ImageCopyTaskBase::getTotalBlocks()
{
    return m_totalBlocks.load();
}

uint32_t ImageCopyTaskBase::getBlocksDone()
{
    return m_blocksDone.load();
}

uint32_t ImageCopyTaskBase::getStatus()
{
    static constexpr uint32_t statusByState[] = {
        CopyStatus::Idle, CopyStatus::Copying, CopyStatus::Retrying, CopyStatus::Verifying, CopyStatus::Done,
    };
    static_assert(sizeof statusByState / sizeof *statusByState == Ended + 1, "one status a state");
    return CopyTaskBase::statusOf(m_state.load(), statusByState);
}

bool ImageCopyTaskBase::isFinished()
{
    return m_state.load() >= Ended;
}

uint32_t ImageCopyTaskBase::getReadErrors()
{
    return m_readErrors.load();
}

uint32_t ImageCopyTaskBase::counter(uint32_t index, Field field) const
{
    TargetCounters* counters = target(index);
    return counters ? (counters->*field).load() : 0;
}

uint32_t ImageCopyTaskBase::sum(Field field) const
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_targetCount; ++i)
        total += (m_targets[i].*field).load();
    return total;
}

uint32_t ImageCopyTaskBase::getWriteErrors(uint32_t index)
{
    return counter(index, &TargetCounters::writeErrors);
}

uint32_t ImageCopyTaskBase::getTotalWriteErrors()
{
    return sum(&TargetCounters::writeErrors);
}

uint32_t ImageCopyTaskBase::getVerifyErrors(uint32_t index)
{
    return counter(index, &TargetCounters::verifyErrors);
}

uint32_t ImageCopyTaskBase::getTotalVerifyErrors()
{
    return sum(&TargetCounters::verifyErrors);
}

uint32_t ImageCopyTaskBase::getVerifyReadErrors(uint32_t index)
{
    return counter(index, &TargetCounters::verifyReadErrors);
}

uint32_t ImageCopyTaskBase::getTotalVerifyReadErrors()
{
    return sum(&TargetCounters::verifyReadErrors);
}

void ImageCopyTaskBase::wake()
{
}

bool ImageCopyTaskBase::getVerify()
{
    return false;
}

void ImageCopyTaskBase::setVerify(bool)
{
}

uint32_t ImageCopyTaskBase::getBufferBytes()
{
    return 0;
}

uint32_t ImageCopyTaskBase::getBufferBlocks()
{
    return m_bufferBlocks.load();
}

bool ImageCopyTaskBase::isVerified()
{
    return m_state.load() > VerifyPass && getVerify();
}

bool ImageCopyTaskBase::isCopyDone()
{
    return m_copyDone.load();
}

uint32_t ImageCopyTaskBase::getErrorCode()
{
    for (uint32_t i = 0; i < m_targetCount; ++i) {
        uint32_t const code = m_targets[i].errorCode.load();
        if (code != 0)
            return code;
    }
    return 0;
}

bool ImageCopyTaskBase::isTargetTouched()
{
    return m_targetTouched.load();
}
