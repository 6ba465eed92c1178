// The copy, retry and verify passes of the used-area copy.

#include "copyengine/AsyncBlockDev.h"
#include "copyengine/Log.h"
#include "copyengine/LogLines.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "runtime/Assert.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t copySplitLevels = 3;
constexpr uint32_t retrySplitLevels = 5;
constexpr uint32_t retryChunkBlocks = 256;
constexpr uint32_t minCopyMemory = 8192;
constexpr uint32_t minVerifyMemory = 16384;
// The most verify memory the task to several targets asks for.
constexpr uint32_t severalTargetsVerifyCap = 0x300000;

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

// The plan's ranges from index r on that follow each other without a gap and land
// at the same deltas, as one range, so that chunks run on across their borders;
// r moves past them. Overlapping ranges stay apart.
BlockRange nextRun(BlockRangeSet const& plan, uint32_t& r)
{
    BlockRange run = plan.get(r++);
    while (r < plan.count()) {
        BlockRange const next = plan.get(r);
        bool const joins = next.deltas == run.deltas && run.last != 0xFFFFFFFFu && next.first == run.last + 1
            && !(run.first == 0 && next.last == 0xFFFFFFFFu);
        if (!joins)
            break;
        run.last = next.last;
        ++r;
    }
    return run;
}

// One reader or writer per device, which all quit when the pass lets go of them.
class AsyncGroup {
public:
    AsyncGroup()
        : m_devices(TList<Ref<AsyncBlockDev>>::create())
    {
    }
    ~AsyncGroup()
    {
        for (uint32_t i = 0; m_devices && i < m_devices->count(); ++i)
            m_devices->get(i)->quit();
    }
    AsyncGroup(AsyncGroup const&) = delete;
    AsyncGroup& operator=(AsyncGroup const&) = delete;

    // False when the thread cannot be had; the group is then incomplete.
    bool add(Ref<BlockDev> const& device)
    {
        Ref<AsyncBlockDev> async = m_devices ? AsyncBlockDev::create(device) : Ref<AsyncBlockDev>();
        if (async && m_devices->ins(m_devices->count(), async))
            return true;
        if (async)
            async->quit();
        m_complete = false;
        return false;
    }
    bool complete() const { return m_complete && m_devices; }
    TList<Ref<AsyncBlockDev>>& devices() { return *m_devices; }

private:
    Ref<TList<Ref<AsyncBlockDev>>> m_devices;
    bool m_complete = true;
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
    if (!anyTargetLeft())
        return Ended;
    if (m_verify.load())
        return VerifyPass;
    return stateAfterVerify();
}

uint32_t KeenmoveJob::stateAfterVerify() const
{
    return m_resize && anyTargetLeft() ? ResizeFollows : Ended;
}

void KeenmoveJob::copyPasses()
{
    uint32_t const writers = writersPerTarget();
    // One buffer per writer of a target, and the one the next chunk is read into.
    uint32_t const buffers = writers + 1;
    uint32_t const requested = larger(m_requestedBufferBytes, granularity);
    Ref<PMem> memory = m_rules.externalMemory;
    if (!memory)
        memory = allocBuffers(scaledBytes(buffers, requested, granularity),
                              larger(minCopyMemory, scaledBytes(buffers, granularity, granularity)), granularity,
                              m_rules.severalTargets);
    uint32_t const blockSize = m_source->blockSize();
    uint32_t const bufferBytes = memory ? memory->size() / buffers / granularity * granularity : 0;
    if (!memory || blockSize == 0 || bufferBytes < blockSize) {
        // Nothing can be copied: every planned block counts as not written.
        logText(LogLevel::Error, "Couldn't allocate DMA memory");
        m_total.store(m_planned);
        m_blocksDone.store(0);
        for (uint32_t t = 0; t < targetCount(); ++t)
            target(t).writeErrors.store(m_planned);
        passEnded(stateAfterCopy());
        return;
    }
    m_source->attach(memory);
    for (uint32_t t = 0; t < targetCount(); ++t)
        target(t).device->attach(memory);
    useTransferMemory(memory);
    m_bufferBytes.store(bufferBytes);

    bool completed = false;
    {
        // The worker reads the source itself while the writers write.
        AsyncGroup group;
        for (uint32_t t = 0; t < targetCount(); ++t) {
            for (uint32_t w = 0; w < writers; ++w)
                group.add(target(t).device);
        }
        if (group.complete()) {
            completed = copyPass(group.devices(), bufferBytes, writers);
        } else {
            logText(LogLevel::Error, "Couldn't start the transfer threads");
            for (uint32_t t = 0; t < targetCount(); ++t)
                target(t).writeErrors.store(m_planned);
            passEnded(stateAfterCopy());
            completed = true;
        }
    }
    if (completed && state() == RetryPass)
        completed = retryPass(memory->size());

    detachAll();
    useTransferMemory(Ref<PMem>());
    if (completed && !m_rules.severalTargets)
        m_bufferBytes.store(0);
}

// What the chunks of a copy pass share. Chunk k is read into buffer k % buffers
// and written by writer k % writers of each target. A buffer is the worker's until
// writes from it are submitted, and the writers' until the worker has collected
// them all.
struct KeenmoveJob::CopyRun {
    struct Chunk {
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t row = 0;
        uint32_t offset = 0;
        uint32_t buffer = 0;
        uint32_t sequence = 0;
        bool pending = false;
    };

    TList<Ref<AsyncBlockDev>>* devices = nullptr;
    uint32_t writers = 1;
    uint32_t buffers = 2;
    uint32_t bufferBytes = 0;
    uint32_t blockSize = 0;
    Chunk chunks[maxWriters];
    uint32_t writesFrom[maxWriters + 1] = {};
    // The number of the next chunk.
    uint32_t sequence = 0;

    AsyncBlockDev& writer(uint32_t t, uint32_t slot) { return *devices->get(t * writers + slot); }
};

bool KeenmoveJob::copyPass(TList<Ref<AsyncBlockDev>>& devices, uint32_t bufferBytes, uint32_t writers)
{
    KORVANE_ASSERT(writers >= 1 && writers <= maxWriters);
    CopyRun pass;
    pass.devices = &devices;
    pass.writers = writers;
    pass.buffers = writers + 1;
    pass.bufferBytes = bufferBytes;
    pass.blockSize = m_source->blockSize();
    uint32_t const chunkBlocks = bufferBytes / pass.blockSize;
    resetCopyCounters();

    bool cancelled = false;
    bool noTargetLeft = false;
    for (uint32_t r = 0; r < m_plan.count() && !cancelled && !noTargetLeft;) {
        BlockRange const range = nextRun(m_plan, r);
        uint32_t const count = range.blocks();
        for (uint32_t done = 0; done < count;) {
            if (!waitWhilePaused()) {
                cancelled = true;
                break;
            }
            if (!anyTargetLeft()) {
                noTargetLeft = true;
                break;
            }
            throttleChunk();
            uint32_t const n = smaller(count - done, chunkBlocks);
            if (!copyChunk(pass, range, range.first + done, n, r == m_plan.count() && done + n == count)) {
                cancelled = true;
                break;
            }
            done += n;
        }
    }
    // The last writes; after a cancel they are only waited for.
    collectWritesBefore(pass, pass.sequence, !cancelled);
    if (cancelled)
        return false;
    endCopyPass(noTargetLeft);
    return true;
}

void KeenmoveJob::resetCopyCounters()
{
    m_total.store(m_planned);
    m_blocksDone.store(0);
    m_readErrors.store(0);
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target& record = target(t);
        record.writeErrors.store(0);
        record.blocksWritten.store(0);
        record.writtenEnd.store(0);
        for (uint32_t w = 0; w < maxWriters; ++w)
            record.writing[w] = 0;
    }
    m_deferred = BadRangeList();
}

bool KeenmoveJob::copyChunk(CopyRun& pass, BlockRange const& range, uint32_t start, uint32_t n, bool last)
{
    uint32_t const sequence = pass.sequence;
    uint32_t const slot = sequence % pass.writers;
    uint32_t const buffer = sequence % pass.buffers;
    uint32_t const offset = buffer * pass.bufferBytes;
    // The chunk that used this buffer last went to writers collected since.
    KORVANE_ASSERT(pass.writesFrom[buffer] == 0);
    uint32_t const got = m_source->readShared(start, n, offset);
    // The chunk these writers wrote before, written while the read went on.
    collectWritesBefore(pass, sequence + 1 > pass.writers ? sequence + 1 - pass.writers : 0, true);
    if (got != n)
        readFellShort(range, start, n, got, offset, pass.blockSize);
    if (m_readHandler) {
        uint32_t const code = m_readHandler->onChunkRead(*this, start, n, transferBytes(offset), last);
        if (code != 0) {
            refuse(code);
            return false;
        }
    }
    // Every target still in the copy gets the chunk, cut at its end.
    for (uint32_t t = 0; t < targetCount(); ++t)
        submitChunkWrite(pass, t, range, start, n, offset);
    pass.chunks[slot] = CopyRun::Chunk { start, n, range.deltas, offset, buffer, sequence, true };
    ++pass.sequence;
    return true;
}

void KeenmoveJob::readFellShort(BlockRange const& range, uint32_t start, uint32_t n, uint32_t got, uint32_t offset,
                                uint32_t blockSize)
{
    m_readErrors.fetch_add(n);
    if (m_deferErrors) {
        // The blocks after the failure are copied again later; until then
        // the targets get zeros there, not what the memory last held.
        uint32_t const good = got < n ? got : 0;
        Mem::fill8(transferBytes(offset + good * blockSize), (n - good) * blockSize, 0);
        m_deferred.insert(start, start + n - 1, range.deltas);
    } else {
        transferSplit(*m_source, start, n, 0, offset, copySplitLevels, false);
    }
}

void KeenmoveJob::submitChunkWrite(CopyRun& pass, uint32_t t, BlockRange const& range, uint32_t start, uint32_t n,
                                   uint32_t offset)
{
    if (targetGivenUp(t))
        return;
    uint32_t const blocks = onTarget(t, start, n, range.deltas);
    if (blocks == 0)
        return;
    uint32_t const sequence = pass.sequence;
    uint32_t const writers = pass.writers;
    uint32_t const slot = sequence % writers;
    uint32_t const at = start + m_deltas.delta(range.deltas, t);
    if (writers > 1 && sequence > 0) {
        // The chunk before is collected first when its count could give the
        // target up, or when both land on the same blocks: the target then
        // sees the same requests in the same order as with one writer.
        Target const& record = target(t);
        CopyRun::Chunk const& before = pass.chunks[(sequence - 1) % writers];
        uint32_t const beforeBlocks = record.writing[(sequence - 1) % writers];
        uint32_t const beforeAt = before.start + m_deltas.delta(before.row, t);
        bool const mayGiveUp = uint64_t(record.writeErrors.load()) + beforeBlocks >= m_rules.writeErrorLimit;
        bool const overlaps = beforeBlocks != 0 && uint64_t(beforeAt) < uint64_t(at) + blocks
            && uint64_t(at) < uint64_t(beforeAt) + beforeBlocks;
        if (beforeBlocks != 0 && (mayGiveUp || overlaps)) {
            collectWrites(pass, sequence - 1, true);
            if (targetGivenUp(t))
                return;
        }
    }
    AsyncBlockDev& to = pass.writer(t, slot);
    KORVANE_ASSERT(target(t).writing[slot] == 0);
    ++pass.writesFrom[sequence % pass.buffers];
    markTargetTouched();
    to.submitWrite(at, blocks, offset);
    if (!m_overlapIo)
        to.waitIdle();
    target(t).writing[slot] = blocks;
}

void KeenmoveJob::collectWrites(CopyRun& pass, uint32_t number, bool retry)
{
    // Chunk `number`'s writes, if still pending: a shortfall counts, and the chunk
    // is then deferred or written again in smaller pieces to that target.
    uint32_t const slot = number % pass.writers;
    CopyRun::Chunk& chunk = pass.chunks[slot];
    if (!chunk.pending || chunk.sequence != number)
        return;
    chunk.pending = false;
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target& record = target(t);
        uint32_t const expected = record.writing[slot];
        if (expected == 0)
            continue;
        record.writing[slot] = 0;
        uint32_t const written = pass.writer(t, slot).waitWrite();
        KORVANE_ASSERT(pass.writesFrom[chunk.buffer] > 0);
        --pass.writesFrom[chunk.buffer];
        uint32_t const at = chunk.start + m_deltas.delta(chunk.row, t);
        record.blocksWritten.fetch_add(written);
        record.writtenEnd.store(at + smaller(written, expected));
        if (written == expected)
            continue;
        addWriteErrors(record, m_rules.severalTargets && written < expected ? expected - written : expected);
        // A target given up gets no more of this copy.
        if (!retry || targetGivenUp(t))
            continue;
        if (m_deferErrors) {
            m_deferred.insert(chunk.start, chunk.start + expected - 1, chunk.row);
        } else {
            transferSplit(*record.device, chunk.start, expected, at - chunk.start, chunk.offset, copySplitLevels, true);
        }
    }
    KORVANE_ASSERT(pass.writesFrom[chunk.buffer] == 0);
    m_blocksDone.fetch_add(chunk.count);
}

void KeenmoveJob::collectWritesBefore(CopyRun& pass, uint32_t end, bool retry)
{
    // Every chunk still pending before chunk `end`, oldest first.
    for (uint32_t s = end > pass.writers ? end - pass.writers : 0; s < end; ++s)
        collectWrites(pass, s, retry);
}

void KeenmoveJob::endCopyPass(bool noTargetLeft)
{
    Ref<CharPrinter> line = logLine(LogLevel::Info);
    if (line) {
        line << "Verify: " << m_verify.load();
        line->endl();
    }
    if (noTargetLeft)
        passEnded(Ended);
    else if (m_deferErrors && m_deferred.count() > 0)
        setState(RetryPass);
    else
        passEnded(stateAfterCopy());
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
            uint32_t const start = range.first + done;
            transferSplit(*m_source, start, n, 0, 0, retrySplitLevels, false);
            for (uint32_t t = 0; t < targetCount(); ++t) {
                uint32_t const blocks = targetGivenUp(t) ? 0 : onTarget(t, start, n, range.tag);
                if (blocks > 0)
                    transferSplit(*target(t).device, start, blocks, m_deltas.delta(range.tag, t), 0, retrySplitLevels,
                                  true);
            }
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

// What the chunks of a verify pass share. The source's reads go to part 0 or 1
// of the memory and target t's to the same part of its own pair (targetSide),
// the two parts taking turns, so that the chunk collected last is compared while
// the next one is read.
struct KeenmoveJob::VerifyRun {
    // The chunk in flight: its source part and block count, and what each target
    // was asked for (Target::pending). A block that a side did not deliver is read
    // again alone, a few times.
    struct Chunk {
        bool pending = false;
        uint32_t offset = 0;
        uint32_t count = 0;
        bool rereading = false;
        uint32_t rereads = 0;
    };

    TList<Ref<AsyncBlockDev>>* devices = nullptr;
    uint8_t* bytes = nullptr;
    uint32_t part = 0;
    uint32_t blockSize = 0;
    uint32_t chunkBlocks = 0;
    // The part the next chunk is read into.
    uint32_t nextOffset = 0;
    Chunk chunk;
    // What the chunk collected last delivered: on the source, on each target (its
    // reads are cut at its end), on every side and on any side.
    uint32_t fromSource = 0;
    uint32_t* delivered = nullptr;
    uint32_t both = 0;
    uint32_t either = 0;

    AsyncBlockDev& source() { return *devices->get(0); }
    AsyncBlockDev& reader(uint32_t t) { return *devices->get(t + 1); }
    uint32_t targetSide(uint32_t t) const { return 2 * (t + 1) * part; }
};

void KeenmoveJob::verifyPass()
{
    uint32_t const blockSize = m_source->blockSize();
    // The source's chunk and each target's, each in two parts that take turns.
    uint32_t const parts = 2 * (targetCount() + 1);
    Ref<PMem> memory = m_rules.externalMemory;
    if (!memory)
        memory = verifyMemory(parts);
    uint32_t const part = memory ? memory->size() / parts / granularity * granularity : 0;
    resetVerifyCounters();
    if (!memory || blockSize == 0 || part < blockSize) {
        // Nothing can be read back: no planned block is known to be right.
        logText(LogLevel::Error, "Couldn't allocate DMA memory");
        for (uint32_t t = 0; t < targetCount(); ++t)
            target(t).verifyReadErrors.store(m_planned);
        passEnded(stateAfterVerify());
        return;
    }
    m_source->attach(memory);
    for (uint32_t t = 0; t < targetCount(); ++t)
        target(t).device->attach(memory);
    m_bufferBytes.store(part);

    bool cancelled = false;
    {
        AsyncGroup group;
        group.add(m_source);
        for (uint32_t t = 0; t < targetCount(); ++t)
            group.add(target(t).device);
        if (group.complete()) {
            cancelled = !verifyRanges(group.devices(), memory->address(0), part);
        } else {
            logText(LogLevel::Error, "Couldn't start the transfer threads");
            for (uint32_t t = 0; t < targetCount(); ++t)
                target(t).verifyReadErrors.store(m_planned);
        }
    }
    detachAll();
    if (!cancelled)
        passEnded(stateAfterVerify());
}

Ref<PMem> KeenmoveJob::verifyMemory(uint32_t parts)
{
    uint32_t startSize = scaledBytes(parts, m_requestedBufferBytes, granularity);
    uint32_t minSize = scaledBytes(parts, granularity, granularity);
    if (m_rules.severalTargets) {
        startSize = smaller(startSize, severalTargetsVerifyCap);
        minSize = smaller(minSize, severalTargetsVerifyCap);
    }
    return allocBuffers(startSize, larger(minSize, minVerifyMemory), granularity, true);
}

void KeenmoveJob::resetVerifyCounters()
{
    m_total.store(m_planned);
    m_blocksDone.store(0);
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target& record = target(t);
        record.verifyErrors.store(0);
        record.verifyReadErrors.store(0);
        record.pending = 0;
    }
}

bool KeenmoveJob::verifyRanges(TList<Ref<AsyncBlockDev>>& devices, uint8_t* bytes, uint32_t part)
{
    HeapBuffer deliveredBuffer(sizeof(uint32_t), targetCount(), HeapBuffer::Fill::zero);
    VerifyRun pass;
    pass.devices = &devices;
    pass.bytes = bytes;
    pass.part = part;
    pass.blockSize = m_source->blockSize();
    pass.chunkBlocks = part / pass.blockSize;
    pass.delivered = reinterpret_cast<uint32_t*>(deliveredBuffer.bytes());
    if (!pass.delivered)
        return true;
    for (uint32_t r = 0; r < m_plan.count();) {
        if (!verifyRange(pass, nextRun(m_plan, r)))
            return false;
    }
    return true;
}

bool KeenmoveJob::verifyRange(VerifyRun& pass, BlockRange const& range)
{
    uint32_t const count = range.blocks();
    uint32_t done = 0;
    pass.chunk = VerifyRun::Chunk();
    while (done < count || pass.chunk.pending) {
        if (!waitWhilePaused()) {
            if (pass.chunk.pending)
                collectReads(pass);
            return false;
        }
        throttleChunk();
        bool const collected = pass.chunk.pending;
        if (collected)
            collectReads(pass);
        uint32_t const collectedOffset = pass.chunk.offset;
        done += collected ? pass.both : 0;
        m_blocksDone.fetch_add(collected ? pass.either : 0);
        if (collected && pass.both < pass.chunk.count)
            done += readsFellShort(pass);
        else if (collected)
            pass.chunk.rereading = false;
        for (uint32_t t = 0; t < targetCount(); ++t)
            target(t).pending = 0;

        if (done < count && anyTargetLeft()) {
            uint32_t const n = pass.chunk.rereading ? 1 : smaller(count - done, pass.chunkBlocks);
            submitVerifyReads(pass, range, range.first + done, n);
        } else {
            pass.chunk.pending = false;
            done = done < count ? count : done;
        }
        // Compared while the next chunk is read.
        if (collected)
            compareChunk(pass, collectedOffset);
    }
    return true;
}

void KeenmoveJob::collectReads(VerifyRun& pass)
{
    pass.fromSource = smaller(pass.source().waitRead(), pass.chunk.count);
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target const& record = target(t);
        pass.delivered[t] = record.pending ? smaller(pass.reader(t).waitRead(), record.pending) : 0;
    }
    // How far every side delivered the chunk; a target whose read was cut at its
    // end holds nothing back.
    pass.both = pass.fromSource;
    pass.either = pass.fromSource;
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target const& record = target(t);
        if (record.pending != 0 && pass.delivered[t] < record.pending)
            pass.both = smaller(pass.both, pass.delivered[t]);
        pass.either = larger(pass.either, pass.delivered[t]);
    }
}

uint32_t KeenmoveJob::readsFellShort(VerifyRun& pass)
{
    VerifyRun::Chunk& chunk = pass.chunk;
    if (!chunk.rereading) {
        countMissingBlocks(pass);
        chunk.rereading = true;
        chunk.rereads = 0;
        return 0;
    }
    if (++chunk.rereads < verifyReadRetries)
        return 0;
    giveUpBlock(pass);
    chunk.rereading = false;
    return 1;
}

void KeenmoveJob::countMissingBlocks(VerifyRun& pass)
{
    // On each target, the blocks that it and the source do not both hold count.
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target& record = target(t);
        if (record.pending == 0)
            continue;
        uint32_t const sourceHere = smaller(pass.fromSource, record.pending);
        uint32_t const delivered = pass.delivered[t];
        uint32_t const missing = sourceHere > delivered ? sourceHere - delivered : delivered - sourceHere;
        record.verifyReadErrors.fetch_add(missing);
        record.failureCounted = missing != 0;
    }
}

void KeenmoveJob::giveUpBlock(VerifyRun& pass)
{
    // The block counts once on each target where a side misses it, unless that
    // target counted it already.
    for (uint32_t t = 0; t < targetCount(); ++t) {
        Target& record = target(t);
        if (record.pending != 0 && (pass.fromSource == 0 || pass.delivered[t] == 0) && !record.failureCounted)
            record.verifyReadErrors.fetch_add(1);
    }
    if (pass.either == 0)
        m_blocksDone.fetch_add(1);
}

void KeenmoveJob::submitVerifyReads(VerifyRun& pass, BlockRange const& range, uint32_t start, uint32_t n)
{
    uint32_t const offset = pass.nextOffset;
    pass.source().submitRead(start, n, offset);
    for (uint32_t t = 0; t < targetCount(); ++t) {
        uint32_t const blocks = targetGivenUp(t) ? 0 : onTarget(t, start, n, range.deltas);
        if (blocks == 0)
            continue;
        pass.reader(t).submitRead(start + m_deltas.delta(range.deltas, t), blocks, offset + pass.targetSide(t));
        target(t).pending = blocks;
    }
    if (!m_overlapIo) {
        pass.source().waitIdle();
        for (uint32_t t = 0; t < targetCount(); ++t) {
            if (target(t).pending)
                pass.reader(t).waitIdle();
        }
    }
    pass.chunk.offset = offset;
    pass.chunk.count = n;
    pass.chunk.pending = true;
    pass.nextOffset = offset == 0 ? pass.part : 0;
}

void KeenmoveJob::compareChunk(VerifyRun const& pass, uint32_t offset)
{
    // The blocks every side delivered, target by target.
    uint32_t const blockSize = pass.blockSize;
    uint8_t const* const source = pass.bytes + offset;
    for (uint32_t t = 0; t < targetCount(); ++t) {
        uint32_t const compared = smaller(pass.both, pass.delivered[t]);
        uint8_t const* const copy = source + pass.targetSide(t);
        for (uint32_t b = 0; b < compared; ++b) {
            if (!Mem::equal(source + b * blockSize, copy + b * blockSize, blockSize))
                target(t).verifyErrors.fetch_add(1);
        }
    }
}
