// NTFS volumes from any bytes: either a small valid volume with bytes patched
// anywhere in it (first byte even), or the bytes themselves as the device (odd).
// Whatever opens must answer every question without reading out of range, and
// hand out runs in ascending order, within the device, never overlapping; and
// clearing its bad clusters and resizing it must leave a device that opens to
// the same rules, or not at all.

#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/ntfs/NTFSVolume.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<ntfstest::Volume> const& templates()
{
    static std::vector<ntfstest::Volume> const volumes = [] {
        std::vector<ntfstest::Volume> made;
        ntfstest::VolumeSpec small;
        small.deviceBlocks = 256;
        small.totalSectors = 255;
        small.used = { { 100, 20 }, { 200, 3 } };
        small.bad = { { 150, 2 } };
        made.push_back(ntfstest::buildVolume(small));
        ntfstest::VolumeSpec wide = small;
        wide.sectorsPerCluster = 8;
        wide.deviceBlocks = 512;
        wide.totalSectors = 511;
        wide.recordSizeByte = 0x01;
        wide.used = { { 20, 4 }, { 40, 1 } };
        wide.bad = { { 30, 1 } };
        made.push_back(ntfstest::buildVolume(wide));
        ntfstest::VolumeSpec roomy = small;
        roomy.deviceBlocks = 1024;
        made.push_back(ntfstest::buildVolume(roomy));
        return made;
    }();
    return volumes;
}

void exercise(Ref<MemoryBlockDev> const& device, uint32_t changes)
{
    Ref<NTFSVolume> volume = NTFSVolume::create(device);
    if (!volume)
        return;
    uint32_t const blockCount = device->blockCount();
    for (uint32_t gap : { 0u, 256u, 0xFFFFFFFFu }) {
        volume->setMaxGap(gap);
        volume->rewind(true);
        uint32_t run[2];
        uint64_t nextFree = 0;
        uint32_t count = 0;
        while (volume->next(run)) {
            if (run[0] > run[1] || run[0] < nextFree || run[1] >= blockCount || ++count > blockCount)
                std::abort();
            nextFree = uint64_t(run[1]) + 1;
        }
    }
    volume->rewind(false);
    uint32_t run[2];
    if (!volume->next(run) || run[0] != 0 || run[1] != blockCount - 1 || volume->next(run))
        std::abort();
    if (volume->getFreeBlocks() > volume->getTotalBlocks())
        std::abort();
    uint64_t minimum = 0;
    volume->getSizeLimits(&minimum, nullptr, nullptr);
    if (minimum > volume->getTotalBlocks())
        std::abort();
    volume->getVolumeLabel();
    uint8_t id[8];
    volume->getVolumeId(id, sizeof id);
    volume->findRecordByName("$Boot");
    for (uint32_t n = 0; n < 20; ++n)
        volume->readRecord(n);

    if (changes == 0)
        return;
    if (changes & 1)
        volume->clearBadClusters();
    // A growth to the device's end, or a shrink to a half.
    uint64_t const size = changes & 2 ? blockCount : volume->getTotalBlocks() / 2;
    uint32_t done = 0;
    uint32_t total = 0;
    volume->resize(size, &done, &total);
    if (done > total)
        std::abort();
    if (volume->getTotalBlocks() >= blockCount)
        std::abort();
    exercise(device, 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    if (size < 2)
        return 0;
    if (data[0] & 1) {
        std::vector<uint8_t> bytes(data + 1, data + size);
        exercise(ntfstest::deviceFromBytes(bytes, 512), data[0] >> 1 & 3);
        return 0;
    }
    ntfstest::Volume const& base = templates()[data[1] % templates().size()];
    uint32_t const blockSize = base.spec.bytesPerSector;
    Ref<MemoryBlockDev> device = ntfstest::deviceFromBytes(base.image, blockSize);
    // Patches of four bytes: a 24-bit offset and the byte to put there.
    for (size_t at = 2; at + 4 <= size; at += 4) {
        uint32_t const offset = (data[at] | data[at + 1] << 8 | data[at + 2] << 16) % base.image.size();
        device->block(offset / blockSize)[offset % blockSize] = data[at + 3];
    }
    exercise(device, data[0] >> 1 & 3);
    return 0;
}
