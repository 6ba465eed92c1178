// FAT volumes from any bytes grown in place to a larger size, as after a copy to
// a larger partition: the growth either leaves a volume that opens at the new
// size, its counts within it and its used runs on the device, or changes
// nothing that opens differently; its progress never passes its total.

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/fuzz/support/FatFuzzDevice.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/mbr/LastPartitionGrowth.h"
#include "copyengine/probe/ProbeFileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t maxBlocks = 1024;
// Volumes and growths small enough for many runs a second.
constexpr uint64_t largestVolume = 0x20000;
constexpr uint32_t largestGrowth = 0x4000;

void checkOpens(Ref<MemoryBlockDev> const& device, uint64_t size)
{
    Ref<FATVolume> volume = FATVolume::create(device);
    if (!volume)
        std::abort();
    if (volume->getTotalBlocks() > size || volume->getFreeBlocks() > volume->getTotalBlocks())
        std::abort();
    Ref<UsedExtents> extents = probeFileSystem(device)->usedExtents();
    extents->rewind(true);
    uint32_t run[2];
    uint64_t next = 0;
    while (extents->next(run)) {
        if (run[0] > run[1] || run[0] < next || run[1] >= device->blockCount())
            std::abort();
        next = uint64_t(run[1]) + 1;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    fatfuzz::Parameters parameters(data, size);
    Ref<MemoryBlockDev> input = fatfuzz::device(data, size, parameters, maxBlocks);
    Ref<FATVolume> before = FATVolume::create(input);
    if (!before)
        return 0;
    uint64_t const oldSize = before->getTotalBlocks();
    before.release();
    if (oldSize > largestVolume)
        return 0;
    uint64_t const newSize = oldSize + 1 + parameters.next(2) % largestGrowth;

    // The volume on a device of the new size.
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(uint32_t(newSize));
    for (uint32_t b = 0; b < input->blockCount(); ++b)
        std::memcpy(device->block(b), input->block(b), 512);
    uint32_t done = 0;
    uint32_t total = 0;
    bool const grown = LastPartitionGrowth::resizeFileSystem(device, newSize, &done, &total);
    if (done > total)
        std::abort();
    checkOpens(device, grown ? newSize : oldSize);
    return 0;
}
