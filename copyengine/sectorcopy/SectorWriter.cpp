#include "copyengine/sectorcopy/SectorWriter.h"

#include "runtime/Assert.h"

SectorWriter::SectorWriter(Ref<BlockDev> const& target, Ref<Sem> const& ackSem, TransferArea const& area,
                           CopyStop* stop)
    : m_workSem(Sem::create(0))
    , m_ackSem(ackSem)
    , m_target(target)
    , m_area(area)
    , m_stop(stop)
    , m_rescue(target.get(), true, &m_area, 0, stop, nullptr)
{
}

SectorWriter::~SectorWriter() = default;

Ref<SectorWriter> SectorWriter::create(Ref<BlockDev> target, Ref<Sem> ackSem, TransferArea const& area, CopyStop* stop)
{
    Ref<SectorWriter> writer(new SectorWriter(target, ackSem, area, stop));
    if (!writer || !writer->m_workSem || !ackSem || !target)
        return {};
    return writer;
}

void SectorWriter::configure(std::atomic<uint32_t>* progress, SectorCopyMode mode, uint32_t retries, bool carefetch,
                             uint32_t unitBlocks, uint32_t bufferBytes, bool contiguous)
{
    m_progress = progress;
    m_mode = mode;
    m_rescue.setRetries(retries);
    m_carefetch = carefetch;
    m_unitBlocks = unitBlocks ? unitBlocks : 1;
    (void)bufferBytes;
    (void)contiguous; // both are the transfer area's
}

void SectorWriter::stop()
{
    m_stopped.store(true);
}

void SectorWriter::setChunk(uint32_t index, uint32_t start, uint32_t count)
{
    KORVANE_ASSERT(index < TransferArea::maxBuffers);
    m_current = 1 - m_current;
    m_buffer[m_current] = index;
    m_start[m_current] = start;
    m_count[m_current] = count;
}

uint32_t SectorWriter::takeWritten()
{
    KORVANE_ASSERT(m_mode != SectorCopyMode::overlapped);
    return m_lastWritten;
}

uint32_t SectorWriter::writeNow(uint32_t index, uint32_t start, uint32_t count)
{
    setChunk(index, start, count);
    return writeChunk(m_current);
}

void SectorWriter::post()
{
    m_workSem->signal();
}

uint32_t SectorWriter::retryTime()
{
    return m_rescue.retryTime();
}

void SectorWriter::run()
{
    while (!m_stopped.load()) {
        m_workSem->wait();
        uint32_t const slot = m_current;
        m_lastWritten = writeChunk(slot);
        m_ackSem->signal();
    }
    m_ackSem->signal();
}

void SectorWriter::raiseProgress(uint32_t value)
{
    if (!m_progress)
        return;
    raiseTo(*m_progress, value);
}

uint32_t SectorWriter::writeChunk(uint32_t slot)
{
    uint32_t const index = m_buffer[slot];
    uint32_t const start = m_start[slot];
    uint32_t const count = m_count[slot];
    // The worker counts a chunk's reading as its first half; the writing moves the
    // rest. Several writers finish out of order: progress only grows.
    uint32_t const progressBase = start + count / 2;
    std::atomic<uint32_t> failedAlone { 0 }; // the worker counts the shortfall instead
    uint32_t written = 0;
    uint32_t offset = 0;
    bool leftToRescue = false;
    // The blocks from the chunk's start written without a gap: a transfer that
    // begins inside them carries them on.
    uint32_t prefix = 0;
    auto reached = [&prefix](uint32_t from, uint32_t blocks) {
        if (from <= prefix && from + blocks > prefix)
            prefix = from + blocks;
    };
    m_lastPrefix = 0;
    // A stop found by another writer (a drive gone, a cancel) holds this chunk back too.
    if (m_stop->requested())
        return 0;
    // The chunk in one transfer first, so the device can keep several units in
    // flight; the units it did not write whole go one at a time as below.
    if (count > m_unitBlocks && !m_stopped.load()) {
        uint32_t const got = m_area.write(*m_target, start, count, index, 0);
        reached(0, got);
        m_lastPrefix = prefix;
        if (got < count && m_stop->checkGone(*m_target))
            return got;
        offset = got >= count ? count : got / m_unitBlocks * m_unitBlocks;
        written = offset;
        if (!m_carefetch && offset)
            raiseProgress(progressBase + offset / 2);
    }
    while (offset < count) {
        if (m_stopped.load() || m_stop->requested())
            break;
        uint32_t const length = count - offset < m_unitBlocks ? count - offset : m_unitBlocks;
        uint32_t const got = m_area.write(*m_target, start + offset, length, index, offset);
        reached(offset, got);
        if (got == length) {
            written += leftToRescue ? 0 : length;
        } else if (m_stop->checkGone(*m_target)) {
            written += leftToRescue ? 0 : got;
            break;
        } else if (m_carefetch) {
            // The chunk goes to the rescue pass as a whole (the count ends here); the
            // units after it are still written, so what the worker put in the buffer
            // (zeros for blocks it could not read) is on the target whatever the
            // rescue pass can read again.
            written += leftToRescue ? 0 : got;
            leftToRescue = true;
        } else {
            uint32_t const done = m_rescue.run(start + offset, length, index, offset, true, nullptr, failedAlone,
                                               nullptr);
            written += done;
            // Narrowed, only a unit written whole is known to have no gap.
            if (done == length)
                reached(offset, length);
        }
        offset += length;
        if (!m_carefetch)
            raiseProgress(progressBase + offset / 2);
    }
    m_lastPrefix = prefix;
    return written;
}
