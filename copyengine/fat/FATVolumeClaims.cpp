// The clusters that the records of a FAT volume claim, whatever their own table
// entries say: every cluster that a link of any FAT copy names, the root
// directory's first cluster, and the first cluster of every item of a directory
// reached from the root (deleted entries claim nothing). Such a cluster is in
// use even when the table marks it free or bad: the used-area map holds it and
// no allocation hands it out. The walk runs once, the first time a claim is
// asked for: one pass over the tables, and each directory cluster read once,
// block by block through the block cache, which loads 64 KiB at a time.

#include "copyengine/fat/FATVolume.h"

#include "copyengine/LogLines.h"
#include "runtime/ByteOrder.h"
#include "runtime/HeapBuffer.h"

struct FATVolume::ClaimWalk {
    FatClaims& claims;
    // Directories whose clusters are still to be read: their first clusters.
    TList<uint32_t>& directories;
    uint8_t* block;
};

bool FATVolume::claimedCluster(uint32_t n)
{
    if (!m_claimsKnown)
        findClaims(nullptr, 0);
    return !m_claims || m_claims->claimed(n);
}

void FATVolume::claimSavedRoot(uint8_t const* entries, uint32_t bytes)
{
    Mon::Hold hold(*m_lock);
    findClaims(entries, bytes);
}

void FATVolume::findClaims(uint8_t const* savedRoot, uint32_t savedRootBytes)
{
    m_claimsKnown = true;
    m_claims.release();
    Ref<FatClaims> claims = FatClaims::create(m_boot.clusterCount + 2);
    Ref<TList<uint32_t>> directories = TList<uint32_t>::create();
    HeapBuffer block(m_boot.bytesPerSector);
    if (!claims || !directories || !block) {
        logText(LogLevel::Warning, "No memory to follow the directories: every cluster counts as used");
        return;
    }
    claimLinks(*claims);
    ClaimWalk walk { *claims, *directories, block.bytes() };
    bool complete = true;
    if (m_boot.rootDirSectors != 0) {
        complete = claimBlocks(walk, m_boot.rootDirStart(), m_boot.rootDirSectors) != ClaimStep::NoMemory;
    } else if (m_boot.rootCluster != 0) {
        claims->claim(m_boot.rootCluster);
        complete = claims->markDirectory(m_boot.rootCluster) && directories->ins(0, m_boot.rootCluster);
    }
    if (complete && savedRoot)
        complete = claimEntries(walk, savedRoot, savedRootBytes) != ClaimStep::NoMemory;
    while (complete && directories->count() > 0) {
        uint32_t const last = directories->count() - 1;
        uint32_t const first = directories->get(last);
        directories->del(last);
        complete = claimDirectory(walk, first);
    }
    if (!complete) {
        logText(LogLevel::Warning, "No memory to follow the directories: every cluster counts as used");
        return;
    }
    m_claims = claims;
}

void FATVolume::claimLinks(FatClaims& claims)
{
    uint32_t const last = m_boot.clusterCount + 1;
    for (uint32_t cluster = 2; cluster <= last; ++cluster) {
        for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy) {
            uint32_t value;
            if (readEntry(cluster, copy, copy + 1, &value) && m_boot.isCluster(value))
                claims.claim(value);
        }
    }
}

FATVolume::ClaimStep FATVolume::claimEntries(ClaimWalk& walk, uint8_t const* entries, uint32_t bytes)
{
    for (uint32_t at = 0; at + FatNames::entryBytes <= bytes; at += FatNames::entryBytes) {
        uint8_t const* entry = entries + at;
        if (entry[0] == FatNames::endMarker)
            return ClaimStep::End;
        // "." and ".." name the directory itself and its parent.
        if (entry[0] == FatNames::deletedMarker || entry[0] == '.' || FatNames::isLongEntry(entry))
            continue;
        uint32_t cluster = ByteOrder::readLe16(entry + FatNames::clusterLowOffset);
        // FAT12 and FAT16 readers ignore the high half.
        if (m_boot.width == FatCodec::Fat32)
            cluster |= uint32_t(ByteOrder::readLe16(entry + FatNames::clusterHighOffset)) << 16;
        if (!m_boot.isCluster(cluster))
            continue;
        walk.claims.claim(cluster);
        uint8_t const attribute = entry[FatNames::attributeOffset];
        bool const directory = (attribute & FatNames::directory) != 0 && (attribute & FatNames::volumeLabel) == 0;
        if (directory && walk.claims.markDirectory(cluster) && !walk.directories.ins(walk.directories.count(), cluster))
            return ClaimStep::NoMemory;
    }
    return ClaimStep::More;
}

FATVolume::ClaimStep FATVolume::claimBlocks(ClaimWalk& walk, uint32_t first, uint32_t count)
{
    uint32_t const bytes = m_boot.bytesPerSector;
    for (uint32_t i = 0; i < count; ++i) {
        // A block that cannot be read hides its entries; the blocks after it are read all the same.
        if (m_blockCache->read(first + i, 0, walk.block, bytes) != bytes) {
            logHex(LogLevel::Warning, "Directory block unreadable: ", first + i);
            continue;
        }
        ClaimStep const step = claimEntries(walk, walk.block, bytes);
        if (step != ClaimStep::More)
            return step;
    }
    return ClaimStep::More;
}

bool FATVolume::claimDirectory(ClaimWalk& walk, uint32_t firstCluster)
{
    // Each cluster is marked once, when it is queued or reached: the chain ends
    // at a cluster read before (or queued to be read, which reads on from it), so
    // no loop or cross-link reads a cluster twice.
    uint32_t cluster = firstCluster;
    for (;;) {
        ClaimStep const step = claimBlocks(walk, m_boot.clusterStart(cluster), m_boot.sectorsPerCluster);
        if (step != ClaimStep::More)
            return step != ClaimStep::NoMemory;
        uint32_t const next = entryAt(cluster);
        if (!m_boot.isCluster(next) || !walk.claims.markDirectory(next))
            return true;
        cluster = next;
    }
}
