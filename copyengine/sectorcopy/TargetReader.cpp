#include "copyengine/sectorcopy/TargetReader.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {
// The target buffers follow the two source buffers.
constexpr uint32_t firstTargetBuffer = 2;
}

TargetReader::TargetReader(Ref<BlockDev> const& target, Ref<Sem> const& ackSem, TransferArea const& area,
                           CopyStop* stop)
    : m_workSem(Sem::create(0))
    , m_releaseSem(Sem::create(0))
    , m_ackSem(ackSem)
    , m_target(target)
    , m_area(area)
    , m_mapBytes(area.bufferBlocks())
    , m_stop(stop)
    , m_rescue(target.get(), false, &m_area, 0, stop, nullptr)
{
    m_currentMap = static_cast<uint8_t*>(Heap::alloc(m_mapBytes));
    m_previousMap = static_cast<uint8_t*>(Heap::alloc(m_mapBytes));
    if (m_currentMap)
        Mem::fill8(m_currentMap, m_mapBytes, 0);
    if (m_previousMap)
        Mem::fill8(m_previousMap, m_mapBytes, 0);
}

TargetReader::~TargetReader()
{
    Heap::free(m_currentMap);
    Heap::free(m_previousMap);
}

Ref<TargetReader> TargetReader::create(Ref<BlockDev> target, Ref<Sem> ackSem, TransferArea const& area, CopyStop* stop)
{
    Ref<TargetReader> reader(new TargetReader(target, ackSem, area, stop));
    if (!reader || !reader->m_workSem || !reader->m_releaseSem || !reader->m_currentMap || !reader->m_previousMap
        || !ackSem || !target)
        return {};
    return reader;
}

void TargetReader::configure(std::atomic<uint32_t>* progress, SectorCopyMode, uint32_t retries, uint32_t unitBlocks,
                             uint32_t, bool)
{
    // Always overlapped; the buffer size and the kind of memory are the area's.
    m_progress = progress;
    m_rescue.setRetries(retries);
    m_unitBlocks = unitBlocks ? unitBlocks : 1;
}

void TargetReader::stop()
{
    m_stopped.store(true);
}

void TargetReader::setChunk(uint32_t index, uint32_t start, uint32_t count)
{
    m_current = index & 1;
    m_start[m_current] = start;
    m_count[m_current] = count < m_mapBytes ? count : m_mapBytes;
}

uint8_t const* TargetReader::takeReadMap()
{
    m_releaseSem->signal();
    return m_previousMap;
}

void TargetReader::post()
{
    m_workSem->signal();
}

uint32_t TargetReader::retryTime()
{
    return m_rescue.retryTime();
}

void TargetReader::run()
{
    while (!m_stopped.load()) {
        m_workSem->wait();
        uint32_t const index = m_current;
        Mem::copy(m_currentMap, m_previousMap, m_mapBytes);
        m_ackSem->signal();
        if (!m_stopped.load())
            m_releaseSem->wait();
        Mem::fill8(m_currentMap, m_mapBytes, 0);
        readChunk(index);
    }
    m_ackSem->signal();
}

void TargetReader::readChunk(uint32_t index)
{
    uint32_t const start = m_start[index];
    uint32_t const count = m_count[index];
    uint32_t const buffer = firstTargetBuffer + index;
    uint32_t const progressBase = m_progress ? m_progress->load(std::memory_order_relaxed) : 0;
    std::atomic<uint32_t> failedAlone { 0 }; // the compare counts these blocks
    for (uint32_t offset = 0; offset < count;) {
        if (m_stopped.load() || m_stop->requested())
            break;
        uint32_t const length = count - offset < m_unitBlocks ? count - offset : m_unitBlocks;
        if (m_area.read(*m_target, start + offset, length, buffer, offset) == length)
            Mem::fill8(m_currentMap + offset, length, 1);
        else
            m_rescue.run(start + offset, length, buffer, offset, false, m_currentMap + offset, failedAlone, nullptr);
        offset += length;
        if (m_progress)
            m_progress->store(progressBase + offset / 2, std::memory_order_relaxed);
    }
}
