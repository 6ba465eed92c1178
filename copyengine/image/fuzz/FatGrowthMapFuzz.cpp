// FatGrowthMap::create over any boot sector and new size: a map moves every
// block of the volume forward, keeps their order and keeps them inside the new
// size.

#include "copyengine/image/FatGrowthMap.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "disk/bootsector/FatBootSector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    uint8_t boot[512] = {};
    std::memcpy(boot, data, size < sizeof boot ? size : sizeof boot);
    // The new size and the base from the input's last bytes.
    uint64_t newSectors = 0;
    uint32_t base = 0;
    for (size_t i = 0; i < 5 && i < size; ++i)
        newSectors = newSectors << 8 | data[size - 1 - i];
    for (size_t i = 5; i < 8 && i < size; ++i)
        base = base << 8 | data[size - 1 - i];
    Ref<FatGrowthMap> map = FatGrowthMap::create(newSectors, base, boot);
    FatBootSector fat;
    if (!map)
        return 0;
    if (FatBootSector::decode(boot, sizeof boot, fat) != FatBootSector::Valid || newSectors <= fat.totalSectors)
        std::abort();
    // The first and last block of every area, in order.
    std::vector<uint64_t> blocks { 0, fat.reservedSectors - 1ull };
    for (uint32_t copy = 0; copy < fat.numFATs; ++copy) {
        blocks.push_back(fat.fatStart(copy));
        blocks.push_back(uint64_t(fat.fatStart(copy)) + fat.fatSize - 1);
    }
    blocks.push_back(fat.rootDirStart());
    blocks.push_back(fat.firstDataSector);
    blocks.push_back(fat.totalSectors - 1ull);
    std::sort(blocks.begin(), blocks.end());
    uint64_t previous = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint64_t const block = uint64_t(base) + blocks[i];
        if (block > 0xFFFFFFFFu || blocks[i] >= fat.totalSectors)
            continue;
        uint64_t const to = block + map->shift(uint32_t(block));
        if ((i > 0 && to < previous) || to - base >= newSectors)
            std::abort();
        previous = to;
    }
    return 0;
}
