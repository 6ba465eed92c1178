// NTFS volumes from any bytes: either a small valid volume with bytes patched
// anywhere in it (first byte even), or the bytes themselves as the device (odd),
// padded with zeros to the sectors their boot sector counts (so that a volume cut
// after its last written sector opens). Whatever opens must answer every question
// without reading out of range, and hand out runs in ascending order, within the
// device, never overlapping, that hold every cluster a record claims; and
// clearing its bad clusters and resizing it must leave a device that opens to
// the same rules, or not at all.

#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/ntfs/NTFSVolume.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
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
        // A table in two pieces, and a file whose list names a record not in use.
        ntfstest::VolumeSpec aged = small;
        aged.deviceBlocks = 512;
        aged.totalSectors = 511;
        aged.records = 32;
        aged.tableSplit = 16;
        aged.tablePieceRecord = 12;
        ntfstest::Volume spread = ntfstest::buildVolume(aged);
        uint32_t const size = spread.recordSize;
        spread.putRecord(
            9,
            ntfstest::recordBytes(size, 9,
                                  { ntfstest::fileNameAttribute("file9"),
                                    ntfstest::attributeListAttribute({ { 0x30, "", 0, ntfstest::reference(9) },
                                                                       { 0x80, "", 0, ntfstest::reference(10) } }) }));
        std::vector<uint8_t> extension = ntfstest::recordBytes(
            size, 10,
            { ntfstest::nonResidentAttribute(0x80, "", ntfstest::encodeRuns({ { 300, 8, false }, { 350, 2, false } }),
                                             10 * 512, 10 * 512) });
        ntfstest::setRecordHeader(extension, false, ntfstest::reference(9));
        spread.putRecord(10, extension);
        made.push_back(spread);
        return made;
    }();
    return volumes;
}

// Every cluster a record claims lies inside one of the runs (on the device).
void checkClaimsCovered(NTFSVolume& volume, std::vector<std::pair<uint32_t, uint32_t>> const& runs, uint32_t blockCount)
{
    uint64_t const perCluster = volume.boot()->sectorsPerCluster();
    Ref<NtfsClusterSpans> claimed = volume.claimedClusters();
    size_t at = 0;
    for (uint64_t c = claimed->nextIn(0); c != NtfsClusterSpans::none; c = claimed->nextIn(claimed->endOfSpan(c))) {
        uint64_t const first = c * perCluster;
        if (first >= blockCount)
            break;
        uint64_t last = claimed->endOfSpan(c) * perCluster - 1;
        if (last >= blockCount)
            last = blockCount - 1;
        // The runs ascend and never overlap: the span lies in runs that follow on.
        for (uint64_t block = first; block <= last;) {
            while (at < runs.size() && runs[at].second < block)
                ++at;
            if (at == runs.size() || runs[at].first > block)
                std::abort();
            block = uint64_t(runs[at].second) + 1;
        }
    }
}

// Bytes up to the end of the sector after the last one the boot sector counts
// (the backup boot sector's), within a bound; the bytes' own size when larger.
size_t paddedSize(std::vector<uint8_t> const& bytes)
{
    constexpr uint64_t largestPadded = uint64_t(16) << 20;
    constexpr size_t totalSectorsOffset = 0x28;
    if (bytes.size() < 512)
        return bytes.size();
    uint64_t sectors = 0;
    for (int i = 7; i >= 0; --i)
        sectors = sectors << 8 | bytes[totalSectorsOffset + size_t(i)];
    if (sectors >= largestPadded / 512)
        return bytes.size();
    uint64_t const wanted = (sectors + 1) * 512;
    return wanted > bytes.size() ? size_t(wanted) : bytes.size();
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
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        while (volume->next(run)) {
            if (run[0] > run[1] || run[0] < nextFree || run[1] >= blockCount || ++count > blockCount)
                std::abort();
            nextFree = uint64_t(run[1]) + 1;
            runs.push_back({ run[0], run[1] });
        }
        checkClaimsCovered(*volume, runs, blockCount);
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
        bytes.resize(paddedSize(bytes));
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
