// Opens random volumes on a memory device and runs every table operation on
// them, some of its blocks unreadable: walks, counts, chains, allocation and
// release, transfers and closing.

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/fuzz/support/FatFuzzDevice.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/probe/ProbeFileSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t maxBlocks = 1024;

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    fatfuzz::Parameters parameters(data, size);
    // The device: the input's bytes from block 0 on, in a device of up to 512 KiB.
    Ref<MemoryBlockDev> device = fatfuzz::device(data, size, parameters, maxBlocks);
    uint32_t const blocks = device->blockCount();

    // Up to two blocks that cannot be read (the FATs of a small volume lie low).
    for (int i = 0; i < 2; ++i) {
        uint32_t const failing = parameters.next(2);
        if (failing & 0x8000)
            device->failReadOf((failing & 0x7FFF) % blocks);
    }

    Ref<FsVolume> probed = probeFileSystem(device);
    Ref<UsedExtents> extents = probed->usedExtents();
    uint32_t run[2];
    for (int pass = 0; pass < 2; ++pass) {
        extents->setMaxGap(parameters.next(1));
        extents->rewind(pass == 0);
        uint64_t last = 0;
        bool first = true;
        while (extents->next(run)) {
            // Runs ascend, never overlap and stay on the device.
            if (run[0] > run[1] || run[1] >= blocks || (!first && run[0] <= last))
                __builtin_trap();
            last = run[1];
            first = false;
        }
    }
    probed->getFreeBlocks();
    uint64_t limits[3];
    probed->getSizeLimits(&limits[0], &limits[1], &limits[2]);
    probed->getVolumeLabel();
    probed.release();
    extents.release();

    Ref<FATVolume> volume = FATVolume::create(device);
    if (!volume)
        return 0;
    uint32_t const clusters = volume->geometry().clusterCount;
    for (int i = 0; i < 4; ++i) {
        Ref<ClusterRunList> chain = volume->readChain(parameters.next(4) % (clusters + 4));
        if (!chain)
            continue;
        uint32_t clustersInChain = 0;
        for (uint32_t r = 0; r < chain->count(); ++r)
            clustersInChain += chain->get(r).count;
        if (clustersInChain > clusters)
            __builtin_trap();
    }
    uint32_t const wanted = parameters.next(2) % 64;
    uint32_t const after = parameters.next(4) % (clusters + 4);
    uint64_t const freeBefore = volume->getFreeBlocks();
    Ref<ClusterRunList> taken = volume->allocate(wanted, after);
    uint8_t bytes[512] = {};
    for (uint32_t r = 0; taken && r < taken->count(); ++r) {
        ClusterRun const piece = taken->get(r);
        volume->writeCluster(bytes, piece.first, parameters.next(2), sizeof bytes);
        volume->readCluster(bytes, piece.first, parameters.next(2), sizeof bytes);
    }
    volume->freeRuns(taken, parameters.next(1) & 1 ? after : 0);
    if (freeBefore > volume->getTotalBlocks() || volume->getFreeBlocks() > volume->getTotalBlocks())
        __builtin_trap();
    if (parameters.next(1) & 1)
        volume->clearBadClusters();
    volume->setBootGeometry(parameters.next(1), parameters.next(1), parameters.next(4));
    return 0;
}
