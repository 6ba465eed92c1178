/*
 * Hands one transfer at a time from an owner thread to a worker thread and brings the block count
 * back. submit() fills the request fields and signals m_requestSem; run() wakes, does the
 * transfer, stores m_result and signals m_doneSem, for which collect() waits. Only the owner's
 * side touches m_busy, which stays set from submit() to collect(), so a second request cannot
 * overwrite the first.
 */
#include "copyengine/AsyncBlockDev.h"

#include "runtime/Thd.h"

namespace {
constexpr uint32_t threadPriority = 8;
constexpr uint32_t threadStack = 0x10000;
}

AsyncBlockDev::AsyncBlockDev(Ref<BlockDev> const& device)
    : m_device(device)
    , m_requestSem(Sem::create(0))
    , m_doneSem(Sem::create(0))
{
    if (!m_requestSem || !m_doneSem)
        return;
    // The thread's reference must not release the object before it is built.
    lockRef();
    Ref<Thd> thread = Thd::create(Ref<Exec>(this), threadPriority, threadStack,
                                  String::create("AsyncBlockDev::AsyncBlockDev"));
    if (thread) {
        thread->start();
        m_started = true;
    }
    unlockRef();
}

AsyncBlockDev::~AsyncBlockDev() = default;

Ref<AsyncBlockDev> AsyncBlockDev::create(Ref<BlockDev> device)
{
    if (!device)
        return Ref<AsyncBlockDev>();
    Ref<AsyncBlockDev> async(new AsyncBlockDev(device));
    if (async && !async->m_started)
        return Ref<AsyncBlockDev>();
    return async;
}

bool AsyncBlockDev::submit(uint32_t code, uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (m_busy)
        return false;
    m_start = start;
    m_count = count;
    m_byteOffset = byteOffset;
    m_code = code;
    m_busy = true;
    // The semaphore orders the fields above before the thread reads them.
    m_requestSem->signal();
    return true;
}

bool AsyncBlockDev::submitRead(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return submit(Read, start, count, byteOffset);
}

bool AsyncBlockDev::submitWrite(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return submit(Write, start, count, byteOffset);
}

uint32_t AsyncBlockDev::collect(uint32_t code)
{
    if (!m_busy || m_code != code)
        return 0;
    // A call for the other kind has returned by now, so it neither blocks nor takes a signal that
    // belongs to the pending request.
    m_doneSem->wait();
    m_code = None;
    m_busy = false;
    return m_result;
}

uint32_t AsyncBlockDev::waitRead()
{
    return collect(Read);
}

uint32_t AsyncBlockDev::waitWrite()
{
    return collect(Write);
}

void AsyncBlockDev::waitIdle()
{
    // Takes the completion signal and gives it back, so that the collect() that follows still
    // finds it.
    m_doneSem->wait();
    m_doneSem->signal();
}

void AsyncBlockDev::quit()
{
    m_code = Quit;
    m_requestSem->signal();
}

void AsyncBlockDev::run()
{
    for (;;) {
        m_requestSem->wait();
        // Thanks to the local copy, quit() can change m_code during a transfer: that transfer
        // still signals its end, and the next round sees Quit.
        uint32_t const code = m_code;
        if (code == Quit)
            return;
        if (code == Read)
            m_result = m_device->readShared(m_start, m_count, m_byteOffset);
        else if (code == Write)
            m_result = m_device->writeShared(m_start, m_count, m_byteOffset);
        else
            continue;
        m_doneSem->signal();
    }
}
