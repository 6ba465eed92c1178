#include "copyengine/keenmove/KeenmoveTaskImpl.h"

#include "copyengine/LogLines.h"
#include "runtime/Mem.h"
#include "runtime/String.h"

KeenmoveTaskImpl::KeenmoveTaskImpl(Ref<BlockDev> const& source, Ref<BlockDev> const& target,
                                   KeenmoveOptions const& options)
    : CopyTaskBase(source, target, options.verify)
    , m_deferErrors(options.deferErrors)
    , m_overlapIo(options.overlapIo)
    , m_requestedBufferBytes(options.bufferBytes)
    , m_pauseSem(Sem::create(0))
    , m_workerLock(Mon::create())
{
    m_total.store(source ? source->blockCount() : 0);
}

KeenmoveTaskImpl::~KeenmoveTaskImpl() = default;

uint32_t KeenmoveTaskImpl::blocksWritten(uint32_t)
{
    return getBlocksDone();
}

uint32_t KeenmoveTaskImpl::writtenEnd(uint32_t)
{
    return getBlocksDone();
}

char const* KeenmoveTaskImpl::workerName() const
{
    return "KeenmoveTaskImpl::start";
}

bool KeenmoveTaskImpl::hasTargetFailed(uint32_t)
{
    return false;
}

void KeenmoveTaskImpl::start()
{
    if (m_running.load())
        return;
    // A worker left over from a pause is cancelled, and has to be gone before a new
    // one uses the same devices and memory.
    Ref<Thd> leftover;
    {
        Mon::Hold hold(*m_workerLock);
        leftover = m_worker;
    }
    cancel();
    if (leftover)
        leftover->wait();
    leftover.release();

    setState(Planning);
    Ref<Thd> worker = Thd::create(Ref<Exec>::upcast(Ref<KeenmoveTaskImpl>(this)), workerPriority, workerStackBytes,
                                  String::create(workerName()));
    if (!worker)
        return;
    {
        Mon::Hold hold(*m_workerLock);
        m_worker = worker;
    }
    // Set before the worker runs: a worker that ends at once clears it again.
    m_running.store(true);
    worker->start();
}

void KeenmoveTaskImpl::pause()
{
    m_running.store(false);
}

void KeenmoveTaskImpl::resume()
{
    if (m_running.load())
        return;
    bool hasWorker;
    {
        Mon::Hold hold(*m_workerLock);
        hasWorker = bool(m_worker);
    }
    if (!hasWorker)
        return;
    m_running.store(true);
    m_pauseSem->signal();
}

void KeenmoveTaskImpl::cancel()
{
    if (m_running.load())
        return;
    Mon::Hold hold(*m_workerLock);
    if (!m_worker)
        return;
    m_worker->cancel();
    m_worker.release();
    setState(Planning);
}

uint32_t KeenmoveTaskImpl::getStatus()
{
    static constexpr uint32_t statusByState[] = {
        CopyStatus::Idle,      CopyStatus::Copying,  CopyStatus::Retrying, CopyStatus::Done,
        CopyStatus::Verifying, CopyStatus::Resizing, CopyStatus::Done,
    };
    static_assert(sizeof statusByState / sizeof *statusByState == Ended + 1, "one status a state");
    return statusOf(m_state.load(), statusByState);
}

bool KeenmoveTaskImpl::isFinished()
{
    uint32_t const state = m_state.load();
    return state == EndedUnused || state == Ended;
}

bool KeenmoveTaskImpl::isVerified()
{
    return m_state.load() == Ended && m_verify.load() && !refused();
}

bool KeenmoveTaskImpl::isCopyDone()
{
    return m_state.load() > RetryPass && !refused();
}

bool KeenmoveTaskImpl::waitWhilePaused()
{
    while (!m_running.load()) {
        if (Thd::cancelled())
            return false;
        m_pauseSem->wait(pauseWaitMs);
    }
    return !Thd::cancelled();
}

bool KeenmoveTaskImpl::waitForResume()
{
    while (!m_running.load()) {
        {
            Mon::Hold hold(*m_workerLock);
            if (!m_worker)
                return false;
        }
        if (Thd::cancelled())
            return false;
        m_pauseSem->wait(pauseWaitMs);
    }
    return true;
}

void KeenmoveTaskImpl::throttleChunk()
{
    uint32_t const sleepMs = throttleSleepMs();
    uint32_t const every = throttleEvery();
    if (sleepMs == 0 || every == 0)
        return;
    if (++m_throttleCounter >= every) {
        m_throttleCounter = 0;
        Thd::sleep(sleepMs);
    }
}

void KeenmoveTaskImpl::endWorker()
{
    m_source->attach(Ref<PMem>());
    m_target->attach(Ref<PMem>());
    m_transferMemory.release();
    m_running.store(false);
    Mon::Hold hold(*m_workerLock);
    m_worker.release();
    setState(Ended);
}

Ref<PMem> KeenmoveTaskImpl::allocBuffers(uint32_t startSize, uint32_t minSize, uint32_t step, bool flag)
{
    Ref<PMem> memory;
    uint32_t size = startSize;
    while (size >= minSize && size > 0) {
        memory = PMem::create(size, flag, granularity);
        if (memory || step == 0 || size < step)
            break;
        size -= step;
    }
    if (memory)
        logHex(LogLevel::Info, "DMA memory size: ", memory->size());
    return memory;
}

uint32_t KeenmoveTaskImpl::transferSplit(BlockDev& device, uint32_t start, uint32_t count, uint32_t delta,
                                         uint32_t byteOffset, uint32_t levels, bool isWrite)
{
    if (count == 0)
        return 0;
    if (isWrite)
        markTargetTouched();
    uint32_t const blockSize = device.blockSize();
    if (levels > 1) {
        uint32_t const done = isWrite ? device.writeShared(start + delta, count, byteOffset)
                                      : device.readShared(start, count, byteOffset);
        if (done == count)
            return count;
        uint32_t const half = count / 2;
        uint32_t const upper = transferSplit(device, start + half, count - half, delta, byteOffset + half * blockSize,
                                             levels - 1, isWrite);
        uint32_t const lower = transferSplit(device, start, half, delta, byteOffset, levels - 1, isWrite);
        return upper + lower;
    }
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t const offset = byteOffset + i * blockSize;
        uint32_t const one = isWrite ? device.writeShared(start + delta + i, 1, offset)
                                     : device.readShared(start + i, 1, offset);
        if (one == 1) {
            ++done;
        } else if (!isWrite && m_transferMemory && offset < m_transferMemory->size()
                   && m_transferMemory->size() - offset >= blockSize) {
            Mem::fill8(m_transferMemory->address(offset), blockSize, 0);
        }
    }
    return done;
}
