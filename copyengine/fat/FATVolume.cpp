#include "copyengine/fat/FATVolume.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FAT12Volume.h"
#include "copyengine/fat/FAT16Volume.h"
#include "copyengine/fat/FAT32Volume.h"
#include "runtime/Assert.h"
#include "runtime/ByteOrder.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t fsInfoLeadSignature = 0x41615252;
constexpr uint32_t fsInfoStructSignature = 0x61417272;
constexpr uint32_t fsInfoFreeCount = 488;
constexpr uint32_t fsInfoNextFree = 492;
constexpr uint32_t dirEntryBytes = 32;
constexpr uint32_t volumeLabelAttribute = 0x08;
// The longest chain read: a 2 GiB file.
constexpr uint32_t maxChainBytes = 0x80000000;

// Reads the FSInfo sector into bytes (null when the buffer could not be had);
// false unless it reads and carries both signatures.
bool readFsInfoSector(BlockDev& device, uint32_t sector, uint8_t* bytes)
{
    if (!bytes || device.read(sector, 1, bytes) != 1)
        return false;
    return ByteOrder::readLe32(bytes) == fsInfoLeadSignature
        && ByteOrder::readLe32(bytes + 484) == fsInfoStructSignature;
}

}

FATVolume::FATVolume(Ref<BlockDev> const& device, FatBootSector const& boot)
    : m_device(device)
    , m_boot(boot)
{
}

FATVolume::~FATVolume()
{
    if (!m_lock)
        return;
    writeBack();
}

Ref<FATVolume> FATVolume::create(Ref<BlockDev> device)
{
    if (!device)
        return Ref<FATVolume>();
    uint32_t const blockSize = device->blockSize();
    if (blockSize < FatBootSector::minimumBlockSize)
        return Ref<FATVolume>();
    FatBootSector boot;
    FatBootSector::Result result;
    {
        HeapBuffer block(blockSize);
        if (!block.bytes())
            return Ref<FATVolume>();
        if (device->read(0, 1, block.bytes()) != 1) {
            logText(LogLevel::Error, "Couldn't read boot block");
            return Ref<FATVolume>();
        }
        result = FatBootSector::decode(block.bytes(), blockSize, boot);
    }
    if (result == FatBootSector::NotFat)
        return Ref<FATVolume>();
    if (result == FatBootSector::Inconsistent) {
        logText(LogLevel::Error, "FAT boot sector with an impossible layout");
        return Ref<FATVolume>();
    }
    // Sector numbers are the device's blocks.
    if (boot.bytesPerSector != blockSize) {
        logHex(LogLevel::Error, "FAT sector size differs from the block size: ", boot.bytesPerSector);
        return Ref<FATVolume>();
    }
    uint64_t const tableSectors = (FatCodec::tableBytes(boot.width, uint64_t(boot.clusterCount) + 2)
                                   + boot.bytesPerSector - 1)
        / boot.bytesPerSector;
    if (boot.fatStart(0) + tableSectors > device->blockCount()) {
        logText(LogLevel::Error, "FAT lies beyond the end of the device");
        return Ref<FATVolume>();
    }

    Ref<FATVolume> volume;
    switch (boot.width) {
    case FatCodec::Fat12:
        volume = Ref<FATVolume>(new FAT12Volume(device, boot));
        break;
    case FatCodec::Fat16:
        volume = Ref<FATVolume>(new FAT16Volume(device, boot));
        break;
    case FatCodec::Fat32:
        volume = Ref<FATVolume>(new FAT32Volume(device, boot));
        break;
    }
    if (!volume || !volume->open())
        return Ref<FATVolume>();
    return volume;
}

bool FATVolume::open()
{
    Ref<TList<Ref<FatWindow>>> windows = TList<Ref<FatWindow>>::create();
    if (!windows)
        return false;
    for (uint32_t copy = 0; copy < m_boot.numFATs; ++copy) {
        uint32_t const first = m_boot.fatStart(copy);
        Ref<FatWindow> window = FatWindow::create(m_device, first, first + m_boot.fatSize);
        if (!window || !windows->ins(copy, window))
            return false;
    }
    Ref<BlockCache> cache = BlockCache::create(m_device);
    Ref<Mon> lock = Mon::create();
    if (!cache || !lock)
        return false;
    m_fatWindows = windows;
    m_blockCache = cache;
    rewind(true);
    // The boot sector's decoding refuses a FAT32 root cluster outside the volume.
    KORVANE_ASSERT(m_boot.width != FatCodec::Fat32 || m_boot.rootCluster == 0 || m_boot.isCluster(m_boot.rootCluster));
    if (m_boot.width == FatCodec::Fat32) {
        if (m_boot.rootCluster == 0)
            logText(LogLevel::Warning, "RootDir cluster == 0");
        readFsInfo();
    }
    // Set last: a volume without its lock was never opened, and its destructor
    // writes nothing.
    m_lock = lock;
    return true;
}

void FATVolume::readFsInfo()
{
    uint32_t const sector = m_boot.fsInfoSector;
    if (sector == 0 || sector >= m_boot.reservedSectors)
        return;
    HeapBuffer block(m_boot.bytesPerSector);
    if (!readFsInfoSector(*m_device, sector, block.bytes()))
        return;
    uint32_t const freeCount = ByteOrder::readLe32(block.bytes() + fsInfoFreeCount);
    if (freeCount != unknown) {
        uint64_t const blocks = uint64_t(freeCount) * m_boot.sectorsPerCluster;
        m_freeBlocks = blocks <= m_boot.totalSectors ? uint32_t(blocks) : unknown;
    }
    m_nextFreeHint = ByteOrder::readLe32(block.bytes() + fsInfoNextFree);
    m_fsInfoValid = true;
    // While open the counts are unknown on disk, should the volume never be closed.
    ByteOrder::writeLe32(block.bytes() + fsInfoFreeCount, unknown);
    ByteOrder::writeLe32(block.bytes() + fsInfoNextFree, unknown);
    m_device->write(sector, 1, block.bytes());
}

void FATVolume::writeFsInfo()
{
    if (!m_fsInfoValid)
        return;
    uint32_t const sector = m_boot.fsInfoSector;
    HeapBuffer block(m_boot.bytesPerSector);
    if (!readFsInfoSector(*m_device, sector, block.bytes()))
        return;
    uint32_t const freeBlocks = uint32_t(getFreeBlocks());
    ByteOrder::writeLe32(block.bytes() + fsInfoFreeCount, freeBlocks / m_boot.sectorsPerCluster);
    ByteOrder::writeLe32(block.bytes() + fsInfoNextFree, m_nextFreeHint);
    m_device->write(sector, 1, block.bytes());
}

bool FATVolume::writeBack()
{
    if (!m_lock)
        return false;
    Mon::Hold hold(*m_lock);
    writeFsInfo();
    bool clean = true;
    for (uint32_t copy = 0; m_fatWindows && copy < m_fatWindows->count(); ++copy)
        clean = m_fatWindows->get(copy)->writeBack() && clean;
    if (m_blockCache)
        clean = m_blockCache->writeBack() && clean;
    return clean;
}

uint32_t FATVolume::serialOffset() const
{
    return m_boot.width == FatCodec::Fat32 ? 67 : 39;
}

uint32_t FATVolume::minClusters() const
{
    switch (m_boot.width) {
    case FatCodec::Fat12:
        return 2;
    case FatCodec::Fat16:
        return 4086;
    case FatCodec::Fat32:
        break;
    }
    return 65526;
}

uint32_t FATVolume::searchStart() const
{
    if (m_boot.width == FatCodec::Fat32 && m_boot.isCluster(m_nextFreeHint))
        return m_nextFreeHint;
    return 2;
}

uint32_t FATVolume::markValue(uint32_t kind)
{
    return FatCodec::markValue(m_boot.width, kind);
}

// Cluster tables ------------------------------------------------------------

bool FATVolume::readEntry(uint32_t n, uint32_t firstCopy, uint32_t endCopy, uint32_t* value)
{
    FatCodec::Width const width = m_boot.width;
    uint32_t const sectorSize = m_boot.bytesPerSector;
    uint64_t const offset = FatCodec::entryOffset(width, n);
    uint32_t const bytes = FatCodec::entryBytes(width);
    if (offset + bytes > uint64_t(m_boot.fatSize) * sectorSize)
        return false;
    if (endCopy > m_fatWindows->count())
        endCopy = m_fatWindows->count();
    // A FAT12 entry may straddle two sectors; each comes from the first copy that reads it.
    uint8_t joined[4] = {};
    uint32_t done = 0;
    while (done < bytes) {
        uint64_t const at = offset + done;
        uint32_t const index = uint32_t(at / sectorSize);
        uint32_t const within = uint32_t(at % sectorSize);
        uint8_t const* sector = nullptr;
        for (uint32_t copy = firstCopy; !sector && copy < endCopy; ++copy)
            sector = m_fatWindows->get(copy)->sector(m_boot.fatStart(copy) + index);
        if (!sector)
            return false;
        uint32_t const take = bytes - done < sectorSize - within ? bytes - done : sectorSize - within;
        Mem::copy(sector + within, joined + done, take);
        done += take;
    }
    *value = FatCodec::decode(width, n, joined);
    return true;
}

uint32_t FATVolume::entryAt(uint32_t n)
{
    uint32_t value;
    if (!readEntry(n, 0, m_fatWindows->count(), &value))
        return FatCodec::markValue(m_boot.width, FatCodec::EndOfChain);
    return value;
}

FATVolume::Use FATVolume::clusterUse(uint32_t n)
{
    uint32_t const bad = markValue(FatCodec::Bad);
    bool read = false;
    bool marked = false;
    for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy) {
        uint32_t value;
        if (!readEntry(n, copy, copy + 1, &value))
            continue;
        read = true;
        if (value == bad)
            marked = true;
        else if (value != 0)
            return Use::Used;
    }
    if (!read)
        return Use::Used;
    if (claimedCluster(n))
        return Use::Claimed;
    return marked ? Use::Bad : Use::Free;
}

bool FATVolume::freeInEveryCopy(uint32_t n)
{
    for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy) {
        uint32_t value;
        if (!readEntry(n, copy, copy + 1, &value) || value != 0)
            return false;
    }
    return true;
}

bool FATVolume::storeEntry(uint32_t n, uint32_t value)
{
    FatCodec::Width const width = m_boot.width;
    if (!m_boot.isCluster(n))
        return false;
    if (width != FatCodec::Fat32 && value > FatCodec::valueMask(width))
        return false;
    uint32_t const sectorSize = m_boot.bytesPerSector;
    uint64_t const offset = FatCodec::entryOffset(width, n);
    uint32_t const bytes = FatCodec::entryBytes(width);
    uint32_t const within = uint32_t(offset % sectorSize);
    bool stored = true;
    for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy) {
        FatWindow* window = m_fatWindows->get(copy).get();
        uint32_t const first = m_boot.fatStart(copy);
        if (within + bytes <= sectorSize) {
            uint32_t const s = first + uint32_t(offset / sectorSize);
            uint8_t* sector = window->sector(s);
            // Nothing is written where the first copy, which every read prefers, cannot be read.
            if (!sector && copy == 0)
                return false;
            if (!sector) {
                stored = false;
                continue;
            }
            FatCodec::encode(width, n, sector + within, value);
            window->markDirty(s);
            continue;
        }
        // Straddling: gather both bytes, merge, and put each back into its sector.
        uint8_t joined[4] = {};
        bool reachable = true;
        for (uint32_t i = 0; i < bytes && reachable; ++i) {
            uint64_t const at = offset + i;
            uint8_t const* sector = window->sector(first + uint32_t(at / sectorSize));
            reachable = sector != nullptr;
            if (sector)
                joined[i] = sector[at % sectorSize];
        }
        if (!reachable && copy == 0)
            return false;
        if (!reachable) {
            stored = false;
            continue;
        }
        FatCodec::encode(width, n, joined, value);
        for (uint32_t i = 0; i < bytes; ++i) {
            uint64_t const at = offset + i;
            uint32_t const s = first + uint32_t(at / sectorSize);
            uint8_t* sector = window->sector(s);
            if (!sector) {
                stored = false;
                break;
            }
            sector[at % sectorSize] = joined[i];
            window->markDirty(s);
        }
    }
    return stored;
}

uint32_t FATVolume::getEntry(uint32_t n)
{
    Mon::Hold hold(*m_lock);
    return entryAt(n);
}

bool FATVolume::setEntry(uint32_t n, uint32_t value)
{
    Mon::Hold hold(*m_lock);
    return storeEntry(n, value);
}

bool FATVolume::takeable(uint32_t n)
{
    return freeInEveryCopy(n) && !claimedCluster(n);
}

uint32_t FATVolume::findFree(uint32_t from)
{
    uint32_t const last = m_boot.clusterCount + 1;
    if (from < 2)
        from = 2;
    for (uint32_t cluster = from; cluster <= last; ++cluster) {
        if (takeable(cluster))
            return cluster;
    }
    for (uint32_t cluster = 2; cluster < from && cluster <= last; ++cluster) {
        if (takeable(cluster))
            return cluster;
    }
    return 0;
}

Ref<ClusterRunList> FATVolume::readChain(uint32_t firstCluster)
{
    Mon::Hold hold(*m_lock);
    return followChain(firstCluster);
}

Ref<ClusterRunList> FATVolume::followChain(uint32_t firstCluster)
{
    Ref<ClusterRunList> runs = ClusterRunList::create();
    if (!runs || firstCluster == 0)
        return runs;
    if (!m_boot.isCluster(firstCluster)) {
        logHex(LogLevel::Error, "Chain starts outside the clusters: ", firstCluster);
        return runs;
    }
    // Entry 0 (the media byte) plays no part: on media 0xF0 it reads 0xFF0 / 0xFFF0,
    // below which lie the highest clusters of a full-size FAT12 / FAT16 volume.
    uint32_t const endValue = markValue(FatCodec::EndOfChain);
    // A chain longer than the volume has clusters must visit one twice.
    uint32_t limit = maxChainBytes / m_boot.clusterBytes();
    if (limit > m_boot.clusterCount)
        limit = m_boot.clusterCount;

    ClusterRun run { firstCluster, 0, 1 };
    uint32_t taken = 1;
    uint32_t cluster = firstCluster;
    for (;;) {
        uint32_t const next = entryAt(cluster);
        if (next >= endValue)
            break;
        if (next == cluster) {
            logText(LogLevel::Error, "Self-referencing cluster detected");
            break;
        }
        if (!m_boot.isCluster(next)) {
            logHex(LogLevel::Error, "Cluster links outside the clusters: ", next);
            break;
        }
        if (taken >= limit) {
            logText(LogLevel::Error, "Chain too long / cycle detected");
            return ClusterRunList::create();
        }
        if (next == run.first + run.count) {
            ++run.count;
        } else {
            if (!runs->ins(runs->count(), run))
                return Ref<ClusterRunList>();
            run = ClusterRun { next, taken, 1 };
        }
        ++taken;
        cluster = next;
    }
    if (!runs->ins(runs->count(), run))
        return Ref<ClusterRunList>();
    return runs;
}

Ref<ClusterRunList> FATVolume::allocate(uint32_t count, uint32_t previousCluster)
{
    Mon::Hold hold(*m_lock);
    Ref<ClusterRunList> runs = ClusterRunList::create();
    if (!runs || count == 0)
        return runs;
    uint32_t const endMark = markValue(FatCodec::EndOfChain);
    uint32_t const previousEntry = previousCluster ? entryAt(previousCluster) : 0;
    uint32_t previous = previousCluster;
    uint32_t taken = 0;

    // Gives back what this call took, so that a failed allocation changes nothing.
    auto undo = [&]() {
        for (uint32_t i = 0; i < runs->count(); ++i) {
            ClusterRun const run = runs->get(i);
            for (uint32_t k = 0; k < run.count; ++k)
                storeEntry(run.first + k, 0);
        }
        if (previousCluster && runs->count() > 0)
            storeEntry(previousCluster, previousEntry);
        runs = ClusterRunList::create();
        taken = 0;
    };

    while (taken < count) {
        uint32_t start;
        if (previous != 0) {
            // Only the end of a chain can be extended, and only where its link can be written.
            uint32_t entry = 0;
            if (!m_boot.isCluster(previous) || !readEntry(previous, 0, 1, &entry) || entry < endMark)
                break;
            start = previous + 1;
        } else {
            start = searchStart();
        }
        uint32_t const first = findFree(start);
        if (first == 0) {
            logText(LogLevel::Warning, "Drive full :P");
            undo();
            break;
        }
        uint32_t length = 1;
        while (taken + length < count && m_boot.isCluster(first + length) && takeable(first + length))
            ++length;
        if (!runs->ins(runs->count(), ClusterRun { first, taken, length })) {
            undo();
            break;
        }
        if (previous != 0)
            storeEntry(previous, first);
        for (uint32_t k = 0; k + 1 < length; ++k)
            storeEntry(first + k, first + k + 1);
        storeEntry(first + length - 1, endMark);
        taken += length;
        previous = first + length - 1;
    }
    if (!runs)
        return runs;
    if (taken > 0) {
        m_lastUsedCluster = unknown;
        uint64_t const blocks = uint64_t(taken) * m_boot.sectorsPerCluster;
        if (m_freeBlocks != unknown)
            m_freeBlocks = blocks <= m_freeBlocks ? m_freeBlocks - uint32_t(blocks) : unknown;
        if (m_boot.width == FatCodec::Fat32)
            m_nextFreeHint = previous + 1;
    }
    return runs;
}

void FATVolume::freeRuns(Ref<ClusterRunList> runs, uint32_t lastKeptCluster)
{
    Mon::Hold hold(*m_lock);
    // The shortened chain is ended first: when its end cannot be written, the
    // clusters stay taken rather than linked from a chain while free.
    if (lastKeptCluster > 1 && !storeEntry(lastKeptCluster, markValue(FatCodec::EndOfChain)))
        return;
    uint32_t released = 0;
    for (uint32_t i = 0; runs && i < runs->count(); ++i) {
        ClusterRun const run = runs->get(i);
        for (uint32_t k = 0; k < run.count && m_boot.isCluster(run.first + k); ++k) {
            uint32_t const cluster = run.first + k;
            if (entryAt(cluster) != 0 && storeEntry(cluster, 0))
                ++released;
            // The chain that claimed it has let it go.
            if (m_claims)
                m_claims->release(cluster);
        }
    }
    m_lastUsedCluster = unknown;
    if (m_freeBlocks != unknown) {
        uint64_t const blocks = uint64_t(m_freeBlocks) + uint64_t(released) * m_boot.sectorsPerCluster;
        m_freeBlocks = blocks <= m_boot.totalSectors ? uint32_t(blocks) : unknown;
    }
}

uint32_t FATVolume::countFree()
{
    uint32_t free = 0;
    for (uint32_t cluster = 2; cluster <= m_boot.clusterCount + 1; ++cluster) {
        if (clusterUse(cluster) == Use::Free)
            ++free;
    }
    return free;
}

uint32_t FATVolume::lastUsedCluster()
{
    if (m_lastUsedCluster != unknown)
        return m_lastUsedCluster;
    for (uint32_t cluster = m_boot.clusterCount + 1; cluster >= 2; --cluster) {
        if (clusterUse(cluster) != Use::Free) {
            m_lastUsedCluster = cluster;
            break;
        }
    }
    return m_lastUsedCluster;
}

// Data transfers -------------------------------------------------------------

uint32_t FATVolume::clusterTransfer(void* data, uint32_t cluster, uint32_t byteOffset, uint32_t length, bool writing)
{
    if (!m_boot.isCluster(cluster))
        return 0;
    uint32_t const clusterBytes = m_boot.clusterBytes();
    if (byteOffset >= clusterBytes)
        return 0;
    if (length > clusterBytes - byteOffset)
        length = clusterBytes - byteOffset;
    Mon::Hold hold(*m_lock);
    uint32_t const block = m_boot.clusterStart(cluster);
    return writing ? m_blockCache->write(block, byteOffset, data, length)
                   : m_blockCache->read(block, byteOffset, data, length);
}

uint32_t FATVolume::readCluster(void* destination, uint32_t cluster, uint32_t byteOffset, uint32_t length)
{
    return clusterTransfer(destination, cluster, byteOffset, length, false);
}

uint32_t FATVolume::writeCluster(void const* source, uint32_t cluster, uint32_t byteOffset, uint32_t length)
{
    return clusterTransfer(const_cast<void*>(source), cluster, byteOffset, length, true);
}

// FsVolume ------------------------------------------------------------------------

bool FATVolume::clearBadClusters()
{
    Mon::Hold hold(*m_lock);
    uint32_t cleared = 0;
    // A cluster that another copy holds in use keeps its entries.
    for (uint32_t cluster = 2; cluster <= m_boot.clusterCount + 1; ++cluster) {
        if (clusterUse(cluster) == Use::Bad && storeEntry(cluster, 0))
            ++cleared;
    }
    if (cleared) {
        m_lastUsedCluster = unknown;
        if (m_freeBlocks != unknown) {
            uint64_t const blocks = uint64_t(m_freeBlocks) + uint64_t(cleared) * m_boot.sectorsPerCluster;
            m_freeBlocks = blocks <= m_boot.totalSectors ? uint32_t(blocks) : unknown;
        }
    }
    return true;
}

uint64_t FATVolume::getTotalBlocks()
{
    return m_boot.totalSectors;
}

uint64_t FATVolume::getFreeBlocks()
{
    Mon::Hold hold(*m_lock);
    if (m_freeBlocks == unknown || m_freeBlocks > m_boot.totalSectors)
        m_freeBlocks = countFree() * m_boot.sectorsPerCluster;
    return m_freeBlocks;
}

uint32_t FATVolume::getVolumeIdSize()
{
    return 4;
}

bool FATVolume::getVolumeId(uint8_t* out, uint32_t size)
{
    if (!out || size < 4)
        return false;
    HeapBuffer block(m_boot.bytesPerSector);
    if (!block.bytes() || m_device->read(0, 1, block.bytes()) != 1)
        return false;
    Mem::copy(block.bytes() + serialOffset(), out, 4);
    return true;
}

bool FATVolume::setVolumeId(uint8_t const* data, uint32_t size)
{
    if (!data || size != 4)
        return false;
    HeapBuffer block(m_boot.bytesPerSector);
    if (!block.bytes() || m_device->read(0, 1, block.bytes()) != 1)
        return false;
    Mem::copy(data, block.bytes() + serialOffset(), 4);
    return m_device->write(0, 1, block.bytes()) == 1;
}

bool FATVolume::setBootGeometry(uint32_t heads, uint32_t sectorsPerTrack, uint32_t hiddenSectors)
{
    HeapBuffer block(m_boot.bytesPerSector);
    if (!block.bytes() || m_device->read(0, 1, block.bytes()) != 1)
        return false;
    ByteOrder::writeLe16(block.bytes() + 0x18, uint16_t(sectorsPerTrack));
    ByteOrder::writeLe16(block.bytes() + 0x1A, uint16_t(heads));
    ByteOrder::writeLe32(block.bytes() + 0x1C, hiddenSectors);
    return m_device->write(0, 1, block.bytes()) == 1;
}

void FATVolume::getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks)
{
    uint64_t const perCluster = m_boot.sectorsPerCluster;
    if (minBlocks) {
        Mon::Hold hold(*m_lock);
        uint64_t clusters = uint64_t(minClusters()) + 2;
        uint32_t const last = lastUsedCluster();
        if (last != unknown && uint64_t(last) + 1 > clusters)
            clusters = uint64_t(last) + 1;
        *minBlocks = clusters * perCluster;
    }
    if (upperBlocks)
        *upperBlocks = perCluster << 26;
    if (ceilingBlocks)
        *ceilingBlocks = perCluster << 28;
}

Ref<String> FATVolume::getVolumeLabel()
{
    Mon::Hold hold(*m_lock);
    enum class Step { More, End, Label };
    uint8_t entry[dirEntryBytes];
    auto inspect = [&entry](bool read) {
        if (!read || entry[0] == 0)
            return Step::End;
        if (entry[0] == 0xE5 || entry[11] != volumeLabelAttribute)
            return Step::More;
        return Step::Label;
    };
    Step step = Step::More;
    if (m_boot.width != FatCodec::Fat32) {
        uint32_t const start = m_boot.rootDirStart();
        for (uint32_t i = 0; i < m_boot.rootEntries && step == Step::More; ++i)
            step = inspect(m_blockCache->read(start, i * dirEntryBytes, entry, dirEntryBytes) == dirEntryBytes);
    } else if (m_boot.rootCluster != 0) {
        Ref<ClusterRunList> runs = readChain(m_boot.rootCluster);
        uint32_t const clusterBytes = m_boot.clusterBytes();
        for (uint32_t r = 0; runs && r < runs->count() && step == Step::More; ++r) {
            ClusterRun const run = runs->get(r);
            for (uint32_t k = 0; k < run.count && step == Step::More; ++k) {
                for (uint32_t offset = 0; offset < clusterBytes && step == Step::More; offset += dirEntryBytes) {
                    uint32_t const got = clusterTransfer(entry, run.first + k, offset, dirEntryBytes, false);
                    step = inspect(got == dirEntryBytes);
                }
            }
        }
    }
    if (step != Step::Label)
        return String::create();
    if (entry[0] == 0x05)
        entry[0] = 0xE5;
    uint32_t length = 0;
    while (length < 11 && entry[length] != ' ')
        ++length;
    return String::create(reinterpret_cast<char const*>(entry), 0, length);
}

// Used-area map ----------------------------------------------------------------

void FATVolume::rewind(bool usedOnly)
{
    m_region = 0;
    m_cursor = 2;
    m_usedOnly = usedOnly;
    m_claimedOnly = 0;
}

uint32_t FATVolume::getMaxGap()
{
    return m_maxGap;
}

void FATVolume::setMaxGap(uint32_t blocks)
{
    m_maxGap = blocks;
}

bool FATVolume::clipToDevice(uint32_t run[2])
{
    uint32_t const blockCount = m_device->blockCount();
    if (run[0] >= blockCount || run[1] < run[0])
        return false;
    if (run[1] >= blockCount)
        run[1] = blockCount - 1;
    return true;
}

bool FATVolume::regionRun(uint32_t region, uint32_t run[2])
{
    if (region == 0) {
        run[0] = 0;
        run[1] = m_boot.reservedSectors - 1;
        return true;
    }
    if (region <= m_boot.numFATs) {
        run[0] = m_boot.fatStart(region - 1);
        run[1] = run[0] + m_boot.fatSize - 1;
        return true;
    }
    // The fixed root directory of FAT12 and FAT16.
    if (m_boot.rootDirSectors == 0)
        return false;
    run[0] = m_boot.rootDirStart();
    run[1] = m_boot.firstDataSector - 1;
    return true;
}

bool FATVolume::dataRun(uint32_t run[2])
{
    uint32_t const blockCount = m_device->blockCount();
    if (!m_usedOnly) {
        // The whole data area, up to the end of the device.
        if (m_boot.firstDataSector >= blockCount)
            return false;
        run[0] = m_boot.firstDataSector;
        run[1] = blockCount - 1;
        return true;
    }
    Mon::Hold hold(*m_lock);
    uint32_t const last = m_boot.clusterCount + 1;
    uint32_t const perCluster = m_boot.sectorsPerCluster;
    auto onDevice = [&](uint32_t cluster) { return m_boot.clusterStart(cluster) < blockCount; };

    // The first used cluster from the cursor on.
    Use use = Use::Free;
    for (; m_cursor <= last; ++m_cursor) {
        if (!onDevice(m_cursor)) {
            m_cursor = last + 1;
            break;
        }
        use = clusterUse(m_cursor);
        if (inUse(use))
            break;
    }
    if (m_cursor > last) {
        endOfDataRuns();
        return false;
    }

    run[0] = m_boot.clusterStart(m_cursor);
    run[1] = run[0] + perCluster - 1;
    m_claimedOnly += use == Use::Claimed ? 1 : 0;
    ++m_cursor;
    // Free clusters between used ones are bridged while the gap stays within the bound.
    uint64_t gap = 0;
    while (m_cursor <= last && gap <= m_maxGap && onDevice(m_cursor)) {
        use = clusterUse(m_cursor);
        if (use == Use::Bad) {
            ++m_cursor;
            break;
        }
        if (use == Use::Free) {
            gap += perCluster;
        } else {
            run[1] = m_boot.clusterStart(m_cursor) + perCluster - 1;
            gap = 0;
            m_claimedOnly += use == Use::Claimed ? 1 : 0;
        }
        ++m_cursor;
    }
    clipToDevice(run);
    return true;
}

void FATVolume::endOfDataRuns()
{
    if (m_claimedOnly != 0)
        logHex(LogLevel::Warning,
               "Clusters a chain or an item claims that the table marks free or bad: ", m_claimedOnly);
    m_claimedOnly = 0;
}

bool FATVolume::next(uint32_t run[2])
{
    uint32_t const dataRegion = m_boot.numFATs + 2;
    while (m_region <= dataRegion) {
        if (m_region == dataRegion) {
            m_lastRegion = dataRegion;
            bool const found = dataRun(run);
            if (!found || !m_usedOnly)
                ++m_region;
            if (found)
                return true;
            continue;
        }
        uint32_t const region = m_region++;
        if (regionRun(region, run) && clipToDevice(run)) {
            m_lastRegion = region;
            return true;
        }
    }
    run[0] = run[1] = noBlock;
    return false;
}
