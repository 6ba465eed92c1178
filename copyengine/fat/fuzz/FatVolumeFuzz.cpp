// Opens random volumes on a memory device and runs every table operation on
// them, some of its blocks unreadable: walks, counts, chains, allocation and
// release, transfers and closing. On a device whose blocks all read, every
// cluster that a chain claims lies in a run of the used-area walk: the chains
// from the root directory and from every item of the directories reached from it,
// followed here through the first FAT copy by the target's own reading.

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatNames.h"
#include "copyengine/fat/fuzz/support/FatFuzzDevice.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "runtime/fuzz/support/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Volumes up to 64 MiB, FAT32 ones among them, padded to their boot sector's size.
constexpr uint32_t maxBlocks = 0x20000;
constexpr uint32_t sizeBytes = 3;

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// The clusters that chains claim, read from the device's bytes.
class ChainOracle {
public:
    ChainOracle(MemoryBlockDev& device, FatBootSector const& boot)
        : m_device(device)
        , m_boot(boot)
        , m_claimed(size_t(boot.clusterCount) + 2)
        , m_seen(size_t(boot.clusterCount) + 2)
    {
    }

    // False when the directories hold more than the oracle reads (it then
    // claims nothing it could not finish).
    bool find()
    {
        if (m_boot.width == FatCodec::Fat32) {
            if (m_boot.isCluster(m_boot.rootCluster))
                directory(m_boot.rootCluster);
        } else {
            std::vector<uint8_t> const root = blocks(m_boot.rootDirStart(), m_boot.rootDirSectors);
            items(root.data(), uint32_t(m_boot.rootEntries) * FatNames::entryBytes);
        }
        while (!m_directories.empty() && m_budget > 0) {
            uint32_t const first = m_directories.back();
            m_directories.pop_back();
            directory(first);
        }
        return m_budget > 0;
    }

    std::vector<bool> const& claimed() const { return m_claimed; }

private:
    uint32_t entry(uint32_t n)
    {
        uint64_t const at = uint64_t(m_boot.fatStart(0)) * 512 + FatCodec::entryOffset(m_boot.width, n);
        uint8_t bytes[4] = {};
        for (uint32_t i = 0; i < FatCodec::entryBytes(m_boot.width); ++i) {
            uint64_t const byte = at + i;
            if (byte / 512 < m_device.blockCount())
                bytes[i] = m_device.block(uint32_t(byte / 512))[byte % 512];
        }
        return FatCodec::decode(m_boot.width, n, bytes);
    }

    // The blocks that lie on the device; zeros for the others.
    std::vector<uint8_t> blocks(uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> bytes(size_t(count) * 512);
        for (uint32_t i = 0; i < count; ++i) {
            if (uint64_t(first) + i < m_device.blockCount())
                std::memcpy(bytes.data() + size_t(i) * 512, m_device.block(first + i), 512);
        }
        return bytes;
    }

    // Claims a file's chain; a cluster claimed before ends it (the chain on
    // from there was followed then).
    void chain(uint32_t first)
    {
        for (uint32_t c = first; m_boot.isCluster(c) && !m_claimed[c]; c = entry(c))
            m_claimed[c] = true;
    }

    // Each directory once, by its first cluster: its whole chain, up to a cluster
    // it holds twice, within the budget.
    void directory(uint32_t first)
    {
        if (m_seen[first])
            return;
        m_seen[first] = true;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> clusters;
        for (uint32_t c = first; m_boot.isCluster(c) && m_budget > 0; c = entry(c)) {
            if (std::find(clusters.begin(), clusters.end(), c) != clusters.end())
                break;
            clusters.push_back(c);
            m_claimed[c] = true;
            --m_budget;
            std::vector<uint8_t> const cluster = blocks(m_boot.clusterStart(c), m_boot.sectorsPerCluster);
            bytes.insert(bytes.end(), cluster.begin(), cluster.end());
        }
        items(bytes.data(), uint32_t(bytes.size()));
    }

    // The items up to the directory's end: files' and directories' chains.
    void items(uint8_t const* entries, uint32_t length)
    {
        for (uint32_t at = 0; at + FatNames::entryBytes <= length; at += FatNames::entryBytes) {
            uint8_t const* e = entries + at;
            if (e[0] == FatNames::endMarker)
                return;
            uint8_t const attribute = e[FatNames::attributeOffset];
            if (e[0] == FatNames::deletedMarker || e[0] == '.' || (attribute & FatNames::volumeLabel) != 0)
                continue;
            uint32_t cluster = uint32_t(e[FatNames::clusterLowOffset])
                | uint32_t(e[FatNames::clusterLowOffset + 1]) << 8;
            if (m_boot.width == FatCodec::Fat32)
                cluster |= (uint32_t(e[FatNames::clusterHighOffset])
                            | uint32_t(e[FatNames::clusterHighOffset + 1]) << 8)
                    << 16;
            if (!m_boot.isCluster(cluster))
                continue;
            if (attribute & FatNames::directory)
                m_directories.push_back(cluster);
            else
                chain(cluster);
        }
    }

    MemoryBlockDev& m_device;
    FatBootSector m_boot;
    std::vector<bool> m_claimed;
    std::vector<bool> m_seen;
    std::vector<uint32_t> m_directories;
    // Directory clusters still to be read.
    uint32_t m_budget = 4096;
};

// Every claimed cluster's first block on the device lies in a run.
void checkClaimsAreMapped(MemoryBlockDev& device, Runs const& runs)
{
    FatBootSector boot;
    if (FatBootSector::decode(device.block(0), 512, boot) != FatBootSector::Valid || boot.bytesPerSector != 512)
        return;
    ChainOracle oracle(device, boot);
    if (!oracle.find())
        return;
    std::vector<bool> const& claimed = oracle.claimed();
    for (uint32_t c = 2; c < claimed.size(); ++c) {
        uint32_t const block = boot.clusterStart(c);
        if (!claimed[c] || block >= device.blockCount())
            continue;
        auto const after = std::upper_bound(runs.begin(), runs.end(), std::make_pair(block, ~uint32_t(0)));
        fuzzCheck(after != runs.begin() && std::prev(after)->second >= block);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    fatfuzz::Parameters parameters(data, size);
    // The device: the input's bytes from block 0 on, in a device of up to 64 MiB.
    Ref<MemoryBlockDev> device = fatfuzz::device(data, size, parameters, maxBlocks, sizeBytes);
    uint32_t const blocks = device->blockCount();

    // Up to two blocks that cannot be read (the FATs of a small volume lie low).
    bool failing = false;
    for (int i = 0; i < 2; ++i) {
        uint32_t const which = parameters.next(2);
        if (which & 0x8000) {
            device->failReadOf((which & 0x7FFF) % blocks);
            failing = true;
        }
    }

    Ref<FsVolume> probed = probeFileSystem(device);
    Ref<UsedExtents> extents = probed->usedExtents();
    uint32_t run[2];
    Runs used;
    for (int pass = 0; pass < 2; ++pass) {
        extents->setMaxGap(parameters.next(1));
        extents->rewind(pass == 0);
        uint64_t last = 0;
        bool first = true;
        while (extents->next(run)) {
            // Runs ascend, never overlap and stay on the device.
            fuzzCheck(run[0] <= run[1] && run[1] < blocks && (first || run[0] > last));
            last = run[1];
            first = false;
            if (pass == 0)
                used.push_back({ run[0], run[1] });
        }
    }
    int32_t const type = probed->getType();
    if (!failing && (type == FsType::Fat12 || type == FsType::Fat16 || type == FsType::Fat32))
        checkClaimsAreMapped(*device, used);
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
        fuzzCheck(clustersInChain <= clusters);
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
    fuzzCheck(freeBefore <= volume->getTotalBlocks() && volume->getFreeBlocks() <= volume->getTotalBlocks());
    if (parameters.next(1) & 1)
        volume->clearBadClusters();
    volume->setBootGeometry(parameters.next(1), parameters.next(1), parameters.next(4));
    return 0;
}
