#include "copyengine/BlockTransferJob.h"

#include "copyengine/BlockShift.h"

BlockTransferJob::BlockTransferJob(Ref<BlockDev> const& device)
    : m_device(device)
{
}

BlockTransferJob::~BlockTransferJob() = default;

Ref<BlockTransferJob> BlockTransferJob::create(Ref<BlockDev> device)
{
    if (!device)
        return Ref<BlockTransferJob>();
    Ref<BlockTransferJob> job(new BlockTransferJob(device));
    if (!job || !job->isValid())
        return Ref<BlockTransferJob>();
    return job;
}

void BlockTransferJob::setWrite(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> shift)
{
    set(start, count, byteOffset, shift, true);
}

void BlockTransferJob::setRead(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> shift)
{
    set(start, count, byteOffset, shift, false);
}

void BlockTransferJob::set(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> const& shift,
                           bool write)
{
    m_start = start;
    m_count = count;
    m_byteOffset = byteOffset;
    m_shift = shift;
    m_write = write;
    m_done = 0;
}

void BlockTransferJob::work()
{
    uint32_t const blockSize = m_device->blockSize();
    uint32_t const deviceBlocks = m_device->blockCount();
    m_done = 0;
    while (m_done < m_count) {
        uint32_t const at = m_start + m_done;
        uint32_t run = m_count - m_done;
        uint32_t shift = 0;
        if (m_shift) {
            shift = m_shift->shift(at);
            uint32_t same = 1;
            while (same < run && m_shift->shift(at + same) == shift)
                ++same;
            run = same;
        }
        uint64_t const to = uint64_t(at) + shift;
        if (to >= deviceBlocks)
            break;
        if (to + run > deviceBlocks)
            run = uint32_t(deviceBlocks - to);
        uint32_t const offset = m_byteOffset + m_done * blockSize;
        uint32_t const moved = m_write ? m_device->writeShared(uint32_t(to), run, offset)
                                       : m_device->readShared(uint32_t(to), run, offset);
        if (moved == 0)
            break;
        m_done += moved > run ? run : moved;
    }
}
