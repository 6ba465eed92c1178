/*
 * Works out how far a block moves when a FAT volume grows. Creation decodes the boot sector and
 * plans the new layout once; each shift then finds the region of the block and asks the layout for
 * that region's move.
 */
#include "copyengine/image/FatGrowthMap.h"
#include "platform/blockdev/Sector.h"

FatGrowthMap::FatGrowthMap(FatBootSector const& boot, FatGrowthLayout const& layout, bool grows, uint32_t base)
    : m_boot(boot)
    , m_layout(layout)
    , m_grows(grows)
    , m_base(base)
{
}

FatGrowthMap::~FatGrowthMap() = default;

Ref<FatGrowthMap> FatGrowthMap::create(uint64_t newSectors, uint32_t base, uint8_t const* bootSector)
{
    FatBootSector boot;
    if (!bootSector || FatBootSector::decode(bootSector, Sector::bytes, boot) != FatBootSector::Valid)
        return Ref<FatGrowthMap>();
    if (newSectors <= boot.totalSectors || newSectors / boot.sectorsPerCluster > FatGrowth::maxClusterUnits)
        return Ref<FatGrowthMap>();
    FatGrowthLayout layout;
    bool const grows = FatGrowthLayout::plan(boot, newSectors, &layout);
    return Ref<FatGrowthMap>(new FatGrowthMap(boot, layout, grows, base));
}

uint32_t FatGrowthMap::shift(uint32_t block)
{
    // Blocks ahead of the volume stay put, and the test also keeps the subtraction below from
    // wrapping.
    if (!m_grows || block < m_base)
        return 0;
    uint32_t const at = block - m_base;
    // The regions of the used-area walk: reserved area, each FAT copy, the rest.
    uint32_t region = 0;
    // With 32 reserved sectors, 2 FATs of 100 and the root directory at 232, block 31 is region 0,
    // block 150 is region 2 and block 232 is region 3.
    if (at >= m_boot.rootDirStart())
        region = m_boot.numFATs + 1;
    else if (at >= m_boot.reservedSectors)
        region = (at - m_boot.reservedSectors) / m_boot.fatSize + 1;
    return m_layout.shift(m_boot, region);
}
