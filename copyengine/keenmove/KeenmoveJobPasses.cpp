// The copy, retry and verify passes of the used-area copy.

#include "copyengine/AsyncBlockDev.h"
#include "copyengine/Log.h"
#include "copyengine/LogLines.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t copySplitLevels = 3;
constexpr uint32_t retrySplitLevels = 5;
constexpr uint32_t retryChunkBlocks = 256;
constexpr uint32_t minCopyMemory = 8192;
constexpr uint32_t minVerifyMemory = 16384;

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

uint32_t larger(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

// a x b, or the largest multiple of `step` below 2^32 when that does not fit.
uint32_t scaledBytes(uint32_t a, uint32_t b, uint32_t step)
{
    uint64_t const bytes = uint64_t(a) * b;
    uint64_t const limit = 0xFFFFFFFFu - 0xFFFFFFFFu % step;
    return uint32_t(bytes > limit ? limit : bytes);
}

// A reader or writer that quits when the pass lets go of it.
class AsyncHold {
public:
    explicit AsyncHold(Ref<BlockDev> const& device)
        : m_device(AsyncBlockDev::create(device))
    {
    }
    ~AsyncHold()
    {
        if (m_device)
            m_device->quit();
    }
    AsyncHold(AsyncHold const&) = delete;
    AsyncHold& operator=(AsyncHold const&) = delete;
    explicit operator bool() const { return bool(m_device); }
    AsyncBlockDev& operator*() const { return *m_device; }

private:
    Ref<AsyncBlockDev> m_device;
};

}

void KeenmoveJob::passEnded(uint32_t next)
{
    // The task shows itself ended only once the worker has let go of the devices.
    if (next != Ended)
        setState(next);
}

uint32_t KeenmoveJob::stateAfterCopy() const
{
    if (m_verify.load())
        return VerifyPass;
    return m_resize ? ResizeFollows : Ended;
}

void KeenmoveJob::copyPasses()
{
    uint32_t const requested = larger(m_requestedBufferBytes, granularity);
    Ref<PMem> memory = allocBuffers(scaledBytes(2, requested, granularity), minCopyMemory, granularity, false);
    uint32_t const blockSize = m_source->blockSize();
    uint32_t const half = memory ? memory->size() / 2 / granularity * granularity : 0;
    if (!memory || blockSize == 0 || half < blockSize) {
        // Nothing can be copied: every planned block counts as not written.
        logText(LogLevel::Error, "Couldn't allocate DMA memory");
        m_total.store(m_planned);
        m_blocksDone.store(0);
        m_writeErrors.store(m_planned);
        passEnded(stateAfterCopy());
        return;
    }
    m_source->attach(memory);
    m_target->attach(memory);
    useTransferMemory(memory);
    m_bufferBytes.store(half);

    bool completed = false;
    {
        AsyncHold reader(m_source);
        AsyncHold writer(m_target);
        if (reader && writer) {
            completed = copyPass(*reader, *writer, half);
        } else {
            logText(LogLevel::Error, "Couldn't start the transfer threads");
            m_writeErrors.store(m_planned);
            passEnded(stateAfterCopy());
            completed = true;
        }
    }
    if (completed && state() == RetryPass)
        completed = retryPass(memory->size());

    m_source->attach(Ref<PMem>());
    m_target->attach(Ref<PMem>());
    useTransferMemory(Ref<PMem>());
    if (completed)
        m_bufferBytes.store(0);
}

bool KeenmoveJob::copyPass(AsyncBlockDev& reader, AsyncBlockDev& writer, uint32_t half)
{
    uint32_t const blockSize = m_source->blockSize();
    uint32_t const chunkBlocks = half / blockSize;
    m_total.store(m_planned);
    m_blocksDone.store(0);
    m_readErrors.store(0);
    m_writeErrors.store(0);
    m_deferred = BadRangeList();

    struct Chunk {
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t delta = 0;
        uint32_t offset = 0;
        bool pending = false;
    } previous;

    // The previous chunk's write: a shortfall counts its whole chunk, which is then
    // deferred or written again in smaller pieces.
    auto collectWrite = [&](bool retry) {
        if (!previous.pending)
            return;
        previous.pending = false;
        uint32_t const written = writer.waitWrite();
        if (retry && written != previous.count) {
            m_writeErrors.fetch_add(previous.count);
            if (m_deferErrors)
                m_deferred.insert(previous.start, previous.start + previous.count - 1, previous.delta);
            else
                transferSplit(*m_target, previous.start, previous.count, previous.delta, previous.offset,
                              copySplitLevels, true);
        }
        m_blocksDone.fetch_add(previous.count);
    };

    uint32_t offset = 0;
    bool cancelled = false;
    for (uint32_t r = 0; r < m_plan.count() && !cancelled; ++r) {
        BlockRange const range = m_plan.get(r);
        uint32_t const count = range.blocks();
        for (uint32_t done = 0; done < count;) {
            if (!waitWhilePaused()) {
                cancelled = true;
                break;
            }
            throttleChunk();
            uint32_t const n = smaller(count - done, chunkBlocks);
            uint32_t const start = range.first + done;
            reader.submitRead(start, n, offset);
            if (!m_overlapIo)
                reader.waitIdle();
            collectWrite(true);
            uint32_t const got = reader.waitRead();
            if (got != n) {
                m_readErrors.fetch_add(n);
                if (m_deferErrors) {
                    // The blocks after the failure are copied again later; until then
                    // the target gets zeros there, not what the memory last held.
                    uint32_t const good = got < n ? got : 0;
                    Mem::fill8(transferBytes(offset + good * blockSize), (n - good) * blockSize, 0);
                    m_deferred.insert(start, start + n - 1, range.delta);
                } else {
                    transferSplit(*m_source, start, n, range.delta, offset, copySplitLevels, false);
                }
            }
            writer.submitWrite(start + range.delta, n, offset);
            if (!m_overlapIo)
                writer.waitIdle();
            previous = Chunk { start, n, range.delta, offset, true };
            done += n;
            offset = offset == 0 ? half : 0;
        }
    }
    // The last write; after a cancel it is only waited for.
    collectWrite(!cancelled);
    if (cancelled)
        return false;

    Ref<CharPrinter> line = Log::instance()->line(LogLevel::Info);
    if (line) {
        line << "Verify: " << m_verify.load();
        line->endl();
    }
    if (m_deferErrors && m_deferred.count() > 0)
        setState(RetryPass);
    else
        passEnded(stateAfterCopy());
    return true;
}

bool KeenmoveJob::retryPass(uint32_t memoryBytes)
{
    uint32_t const blockSize = m_source->blockSize();
    uint32_t const chunkBlocks = smaller(retryChunkBlocks, memoryBytes / blockSize);
    uint32_t const copied = m_blocksDone.load();
    uint64_t const deferredBlocks = m_deferred.totalBlocks();
    m_blocksDone.store(0);
    m_total.store(deferredBlocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(deferredBlocks));

    bool cancelled = false;
    for (uint32_t r = 0; r < m_deferred.count() && !cancelled; ++r) {
        BadRangeList::Range const range = m_deferred.get(r);
        uint32_t const count = range.last - range.first + 1;
        for (uint32_t done = 0; done < count;) {
            if (!waitWhilePaused()) {
                cancelled = true;
                break;
            }
            uint32_t const n = smaller(count - done, chunkBlocks);
            transferSplit(*m_source, range.first + done, n, range.tag, 0, retrySplitLevels, false);
            transferSplit(*m_target, range.first + done, n, range.tag, 0, retrySplitLevels, true);
            m_blocksDone.fetch_add(n);
            done += n;
        }
    }
    m_total.store(m_planned);
    m_blocksDone.store(copied);
    if (!cancelled)
        passEnded(stateAfterCopy());
    return !cancelled;
}

void KeenmoveJob::verifyPass()
{
    uint32_t const blockSize = m_source->blockSize();
    Ref<PMem> memory = allocBuffers(scaledBytes(4, m_requestedBufferBytes, granularity), minVerifyMemory,
                                    granularity, true);
    uint32_t const quarter = memory ? memory->size() / 4 / granularity * granularity : 0;
    m_total.store(m_planned);
    m_blocksDone.store(0);
    m_verifyErrors.store(0);
    m_verifyReadErrors.store(0);
    if (!memory || blockSize == 0 || quarter < blockSize) {
        // Nothing can be read back: no planned block is known to be right.
        logText(LogLevel::Error, "Couldn't allocate DMA memory");
        m_verifyReadErrors.store(m_planned);
        m_verifyErrors.store(m_planned);
        passEnded(m_resize ? ResizeFollows : Ended);
        return;
    }
    m_source->attach(memory);
    m_target->attach(memory);
    m_bufferBytes.store(quarter);
    uint32_t const chunkBlocks = quarter / blockSize;
    uint32_t const targetSide = 2 * quarter;
    uint8_t* const bytes = memory->address(0);

    bool cancelled = false;
    {
        AsyncHold sourceReader(m_source);
        AsyncHold targetReader(m_target);
        if (!sourceReader || !targetReader) {
            logText(LogLevel::Error, "Couldn't start the transfer threads");
            m_verifyReadErrors.store(m_planned);
            m_verifyErrors.store(m_planned);
        }
        uint32_t nextOffset = 0;
        for (uint32_t r = 0; r < m_plan.count() && sourceReader && targetReader && !cancelled; ++r) {
            BlockRange const range = m_plan.get(r);
            uint32_t const count = range.blocks();
            uint32_t done = 0;
            // The chunk in flight.
            bool pending = false;
            uint32_t pendingOffset = 0;
            uint32_t pendingCount = 0;
            // A block that a side did not deliver is read again alone, a few times.
            bool rereading = false;
            uint32_t rereads = 0;
            bool failureCounted = false;
            while (done < count || pending) {
                if (!waitWhilePaused()) {
                    (*sourceReader).waitRead();
                    (*targetReader).waitRead();
                    cancelled = true;
                    break;
                }
                throttleChunk();
                uint32_t r1 = pending ? (*sourceReader).waitRead() : 0;
                uint32_t r2 = pending ? (*targetReader).waitRead() : 0;
                r1 = smaller(r1, pendingCount);
                r2 = smaller(r2, pendingCount);
                uint32_t const both = smaller(r1, r2);
                uint32_t const either = larger(r1, r2);
                uint32_t const collectedOffset = pendingOffset;
                bool const wasReread = rereading;
                done += both;
                m_blocksDone.fetch_add(either);

                if (pending && both < pendingCount) {
                    if (!wasReread) {
                        // A side fell short: what it missed counts, and the chunk
                        // goes on from its first block not read on both sides.
                        m_verifyReadErrors.fetch_add(r1 - both + r2 - both);
                        m_verifyErrors.fetch_add(r1 - both + r2 - both);
                        failureCounted = r1 != r2;
                        rereading = true;
                        rereads = 0;
                    } else if (++rereads >= verifyReadRetries) {
                        // Given up: the block counts once and is passed by.
                        if (!failureCounted) {
                            m_verifyReadErrors.fetch_add(1);
                            m_verifyErrors.fetch_add(1);
                        }
                        if (either == 0)
                            m_blocksDone.fetch_add(1);
                        done += 1;
                        rereading = false;
                    }
                } else if (pending) {
                    rereading = false;
                }

                if (done < count) {
                    uint32_t const n = rereading ? 1 : smaller(count - done, chunkBlocks);
                    (*sourceReader).submitRead(range.first + done, n, nextOffset);
                    (*targetReader).submitRead(range.first + range.delta + done, n, nextOffset + targetSide);
                    if (!m_overlapIo) {
                        (*sourceReader).waitIdle();
                        (*targetReader).waitIdle();
                    }
                    pendingOffset = nextOffset;
                    pendingCount = n;
                    pending = true;
                    nextOffset = nextOffset == 0 ? quarter : 0;
                } else {
                    pending = false;
                }

                for (uint32_t b = 0; b < both; ++b) {
                    uint32_t const at = collectedOffset + b * blockSize;
                    if (!Mem::equal(bytes + at, bytes + at + targetSide, blockSize))
                        m_verifyErrors.fetch_add(1);
                }
            }
        }
    }
    m_target->attach(Ref<PMem>());
    m_source->attach(Ref<PMem>());
    if (!cancelled)
        passEnded(m_resize ? ResizeFollows : Ended);
}
