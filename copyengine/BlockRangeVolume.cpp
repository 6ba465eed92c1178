#include "copyengine/BlockRangeVolume.h"

#include <limits>

BlockRangeVolume::BlockRangeVolume(uint32_t first, uint32_t last, bool empty)
    : m_first(first)
    , m_last(last)
    , m_empty(empty)
    , m_pending(!empty)
{
}

BlockRangeVolume::~BlockRangeVolume() = default;

Ref<FsVolume> BlockRangeVolume::create(Ref<BlockDev> device, uint32_t first, uint32_t last)
{
    device.release();
    return Ref<FsVolume>(new BlockRangeVolume(first, last, last < first));
}

bool BlockRangeVolume::clearBadClusters()
{
    return false;
}

uint64_t BlockRangeVolume::getTotalBlocks()
{
    return m_empty ? 0 : uint64_t(m_last) - m_first + 1;
}

uint64_t BlockRangeVolume::getFreeBlocks()
{
    return 0;
}
uint32_t BlockRangeVolume::getVolumeIdSize()
{
    return 0;
}
bool BlockRangeVolume::getVolumeId(uint8_t*, uint32_t)
{
    return false;
}
bool BlockRangeVolume::setVolumeId(uint8_t const*, uint32_t)
{
    return false;
}
bool BlockRangeVolume::resize(uint64_t, uint32_t*, uint32_t*)
{
    return false;
}
int32_t BlockRangeVolume::getType()
{
    return FsType::BlockRange;
}

void BlockRangeVolume::getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks)
{
    uint64_t const unlimited = std::numeric_limits<uint64_t>::max();
    if (minBlocks)
        *minBlocks = 0;
    if (upperBlocks)
        *upperBlocks = unlimited;
    if (ceilingBlocks)
        *ceilingBlocks = unlimited;
}

Ref<String> BlockRangeVolume::getVolumeLabel()
{
    return String::create();
}

bool BlockRangeVolume::next(uint32_t run[2])
{
    if (!m_pending) {
        run[0] = run[1] = noBlock;
        return false;
    }
    m_pending = false;
    run[0] = m_first;
    run[1] = m_last;
    return true;
}

void BlockRangeVolume::rewind(bool)
{
    m_pending = !m_empty;
}

uint32_t BlockRangeVolume::getMaxGap()
{
    return 0;
}
void BlockRangeVolume::setMaxGap(uint32_t)
{
}
uint32_t BlockRangeVolume::runInfo(uint64_t)
{
    return 0;
}
