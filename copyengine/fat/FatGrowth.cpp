// FATVolume::resize and the shifts of the used-area walk for a growing volume.
#include "copyengine/fat/FATVolume.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FatGrowthLayout.h"
#include "runtime/ByteOrder.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t fat16Blocks = 16; // buffer of a FAT16 growth
constexpr uint32_t fat32Blocks = 256; // buffer of the FAT32 cases
constexpr uint32_t fsInfoBlock = 1;
constexpr uint32_t backupBootBlock = 6;

// Clears from byte `from` of block `block` to the end of the table that ends
// before `tableEnd`: the rest of that block, then zeros, `pieceBlocks` at a time.
void clearTableTail(BlockDev& device, uint8_t* buffer, uint32_t pieceBlocks, uint32_t block, uint32_t from,
                    uint32_t tableEnd, uint32_t* progressDone)
{
    uint32_t const blockSize = device.blockSize();
    if (block >= tableEnd)
        return;
    if (device.read(block, 1, buffer) == 1) {
        Mem::fill8(buffer + from, blockSize - from, 0);
        device.write(block, 1, buffer);
    }
    Mem::fill8(buffer, pieceBlocks * blockSize, 0);
    for (uint32_t at = block + 1; at < tableEnd;) {
        uint32_t const count = tableEnd - at < pieceBlocks ? tableEnd - at : pieceBlocks;
        device.write(at, count, buffer);
        at += count;
        if (progressDone)
            *progressDone = at;
    }
}

}

uint32_t FATVolume::runInfo(uint64_t newSizeBlocks)
{
    FatGrowthLayout layout;
    if (!FatGrowthLayout::plan(m_boot, newSizeBlocks, &layout))
        return 0;
    return layout.shift(m_boot, m_lastRegion);
}

bool FATVolume::canGrowTo(uint64_t newSizeBlocks)
{
    FatGrowthLayout layout;
    return newSizeBlocks > m_boot.totalSectors && FatGrowthLayout::plan(m_boot, newSizeBlocks, &layout);
}

bool FATVolume::resize(uint64_t newSizeBlocks, uint32_t* progressDone, uint32_t* progressTotal)
{
    Mon::Hold hold(*m_lock);
    FatGrowthLayout layout;
    if (!FatGrowthLayout::plan(m_boot, newSizeBlocks, &layout))
        return false;
    logHex(LogLevel::Info, "New FAT size: ", layout.newFat);
    if (!progressDone || !progressTotal)
        progressDone = progressTotal = nullptr;
    writeBack();
    bool grown = false;
    switch (layout.kind) {
    case FatGrowthLayout::Fat16Stays:
        grown = growFat16(layout, progressDone, progressTotal);
        break;
    case FatGrowthLayout::Fat32Grows:
        grown = growFat32(layout, progressDone, progressTotal);
        break;
    case FatGrowthLayout::Fat16ToFat32:
        grown = convertToFat32(layout);
        break;
    }
    m_lastUsedCluster = unknown;
    return grown;
}

void FATVolume::takeGrownLayout(FatGrowthLayout const& layout)
{
    uint32_t const oldCount = m_boot.clusterCount;
    m_boot.fatSize = layout.newFat;
    m_boot.totalSectors = layout.newSize;
    m_boot.firstDataSector = m_boot.reservedSectors + m_boot.numFATs * layout.newFat + m_boot.rootDirSectors;
    m_boot.clusterCount = layout.newCount;
    for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy)
        m_fatWindows->get(copy)->setDomain(m_boot.fatStart(copy), m_boot.fatStart(copy) + layout.newFat);
    if (m_freeBlocks != unknown && layout.newCount > oldCount)
        m_freeBlocks += (layout.newCount - oldCount) * m_boot.sectorsPerCluster;
}

void FATVolume::clearGrownTables(uint8_t* buffer, uint32_t pieceBlocks, uint32_t tailByte, uint32_t* progressDone)
{
    uint32_t const blockSize = m_boot.bytesPerSector;
    for (uint32_t copy = 0; copy < m_boot.numFATs; ++copy) {
        uint32_t const first = m_boot.fatStart(copy);
        clearTableTail(*m_device, buffer, pieceBlocks, first + tailByte / blockSize, tailByte % blockSize,
                       first + m_boot.fatSize, progressDone);
    }
}

bool FATVolume::growFat16(FatGrowthLayout const& layout, uint32_t* progressDone, uint32_t* progressTotal)
{
    uint32_t const blockSize = m_boot.bytesPerSector;
    HeapBuffer buffer(blockSize, fat16Blocks);
    if (!buffer.bytes())
        return false;
    uint32_t const oldCount = m_boot.clusterCount;
    if (progressTotal) {
        *progressTotal = m_boot.firstDataSector;
        *progressDone = 0;
    }
    takeGrownLayout(layout);
    // Entries past the old clusters are free; the copy left the old table's
    // neighbours there.
    clearGrownTables(buffer.bytes(), fat16Blocks, 2 * oldCount + 4, progressDone);
    if (progressTotal)
        *progressDone = *progressTotal;

    uint8_t fields[62];
    if (m_blockCache->read(0, 0, fields, sizeof fields) != sizeof fields)
        return false;
    ByteOrder::writeLe16(fields + 0x13, uint16_t(layout.newSize < 0x10000 ? layout.newSize : 0));
    ByteOrder::writeLe16(fields + 0x16, uint16_t(layout.newFat));
    ByteOrder::writeLe32(fields + 0x20, layout.newSize);
    bool const written = m_blockCache->write(0, 0, fields, sizeof fields) == sizeof fields;
    return m_blockCache->writeBack() && written;
}

bool FATVolume::growFat32(FatGrowthLayout const& layout, uint32_t* progressDone, uint32_t* progressTotal)
{
    uint32_t const blockSize = m_boot.bytesPerSector;
    HeapBuffer buffer(blockSize, fat32Blocks);
    if (!buffer.bytes())
        return false;
    uint32_t const oldCount = m_boot.clusterCount;
    uint32_t const oldDataStart = m_boot.firstDataSector;
    takeGrownLayout(layout);
    if (layout.newCount > oldCount) {
        if (progressTotal) {
            *progressTotal = oldDataStart;
            *progressDone = 0;
        }
        clearGrownTables(buffer.bytes(), fat32Blocks, 4 * oldCount + 8, progressDone);
        if (progressTotal)
            *progressDone = *progressTotal;
    }

    uint8_t* const block = buffer.bytes();
    if (m_device->read(0, 1, block) != 1)
        return false;
    ByteOrder::writeLe16(block + 0x13, 0);
    ByteOrder::writeLe32(block + 0x20, layout.newSize);
    ByteOrder::writeLe32(block + 0x24, layout.newFat);
    bool written = m_device->write(0, 1, block) == 1;
    uint32_t const backup = ByteOrder::readLe16(block + 0x32);
    if (backup != 0 && backup < m_boot.reservedSectors)
        written = m_device->write(backup, 1, block) == 1 && written;

    // The free count the grown tables give, not the stored one grown by the new
    // clusters: a stored count that was wrong would stay wrong.
    m_freeBlocks = countFree() * m_boot.sectorsPerCluster;
    uint32_t const sector = m_boot.fsInfoSector;
    if (sector != 0 && sector < m_boot.reservedSectors && m_device->read(sector, 1, block) == 1) {
        ByteOrder::writeLe32(block + 488, m_freeBlocks / m_boot.sectorsPerCluster);
        m_device->write(sector, 1, block);
    }
    return written;
}

bool FATVolume::convertToFat32(FatGrowthLayout const& layout)
{
    uint32_t const blockSize = m_boot.bytesPerSector;
    uint32_t const entriesPerBlock = blockSize / 4;
    uint32_t const rootBlocks = m_boot.rootDirSectors;
    uint32_t const oldCount = m_boot.clusterCount;
    uint32_t const oldFat = m_boot.fatSize;
    uint32_t const rootPos = layout.newReserved + m_boot.numFATs * layout.newFat - rootBlocks;
    logHex(LogLevel::Info, "new_clustercount: ", layout.newCount);

    HeapBuffer root(blockSize, rootBlocks ? rootBlocks : 1, HeapBuffer::Fill::zero);
    HeapBuffer oldTable(blockSize, oldFat);
    HeapBuffer buffer(blockSize, fat32Blocks);
    // Clusters that any copy holds in use.
    HeapBuffer inUse(oldCount + 2, 1, HeapBuffer::Fill::zero);
    if (!root.bytes() || !oldTable.bytes() || !buffer.bytes() || !inUse.bytes())
        return false;
    if (rootBlocks && m_device->read(rootPos, rootBlocks, root.bytes()) != rootBlocks)
        return false;

    // Each FAT32 table widened from the FAT16 table copied to its start, so
    // that a chain only one copy holds stays there.
    uint8_t* const out = buffer.bytes();
    uint32_t const bufferEntries = fat32Blocks * entriesPerBlock;
    uint32_t missing = 0;
    for (uint32_t copy = 0; copy < m_boot.numFATs; ++copy) {
        uint32_t const tableFirst = layout.newReserved + copy * layout.newFat;
        uint32_t const tableEnd = tableFirst + layout.newFat;
        if (m_device->read(tableFirst, oldFat, oldTable.bytes()) != oldFat)
            return false;
        uint32_t at = tableFirst;
        auto flush = [&](uint32_t blocks) {
            if (blocks > tableEnd - at)
                blocks = tableEnd - at;
            uint32_t const moved = m_device->write(at, blocks, out);
            if (moved < blocks) {
                missing += blocks - moved;
                logHex(LogLevel::Warning, "Write error while updating FAT. # of errors: ", missing);
            }
            at += blocks;
        };
        uint32_t filled = 0;
        auto put = [&](uint32_t value) {
            ByteOrder::writeLe32(out + 4 * filled, value);
            if (++filled == bufferEntries) {
                flush(fat32Blocks);
                filled = 0;
            }
        };
        put(0x0FFFFFF8);
        put(0x0FFFFFFF);
        for (uint32_t cluster = 2; cluster <= oldCount + 1; ++cluster) {
            uint32_t value = ByteOrder::readLe16(oldTable.bytes() + 2 * cluster);
            if (value != 0)
                inUse.bytes()[cluster] = 1;
            // Marks keep their meaning; a link stays a link, also to 0xFFF5, the
            // highest cluster of a volume with the most clusters FAT16 holds.
            bool const mark = value > 0xFFF4 && value > oldCount + 1;
            put(mark ? value + 0x0FFF0000 : value);
        }
        if (filled) {
            Mem::fill8(out + 4 * filled, (bufferEntries - filled) * 4, 0);
            flush(fat32Blocks);
        }
        Mem::fill8(out, fat32Blocks * blockSize, 0);
        while (at < tableEnd)
            flush(fat32Blocks);
    }

    uint32_t freeClusters = layout.newCount;
    for (uint32_t cluster = 2; cluster <= oldCount + 1; ++cluster)
        freeClusters -= inUse.bytes()[cluster];

    Mem::fill8(out, blockSize, 0);
    ByteOrder::writeLe32(out, 0x41615252);
    ByteOrder::writeLe32(out + 484, 0x61417272);
    ByteOrder::writeLe32(out + 488, freeClusters);
    ByteOrder::writeLe32(out + 492, unknown);
    ByteOrder::writeLe32(out + 508, 0xAA550000);
    m_device->write(fsInfoBlock, 1, out);

    uint8_t* const boot = out;
    if (m_device->read(0, 1, boot) != 1)
        return false;
    uint8_t extended[0x36 - 0x24];
    Mem::copy(boot + 0x24, extended, sizeof extended);
    Mem::copy(extended + (0x2B - 0x24), boot + 0x47, 11); // label
    Mem::copy(extended + (0x27 - 0x24), boot + 0x43, 4); // serial number
    boot[0x42] = extended[0x26 - 0x24]; // boot signature
    boot[0x41] = extended[0x25 - 0x24];
    boot[0x40] = extended[0]; // drive number
    ByteOrder::writeLe16(boot + 0x0E, uint16_t(layout.newReserved));
    ByteOrder::writeLe16(boot + 0x11, 0);
    ByteOrder::writeLe16(boot + 0x13, 0);
    ByteOrder::writeLe16(boot + 0x16, 0);
    ByteOrder::writeLe32(boot + 0x20, layout.newSize);
    ByteOrder::writeLe32(boot + 0x24, layout.newFat);
    ByteOrder::writeLe16(boot + 0x28, 0);
    ByteOrder::writeLe16(boot + 0x2A, 0);
    ByteOrder::writeLe32(boot + 0x2C, 0);
    ByteOrder::writeLe16(boot + 0x30, fsInfoBlock);
    ByteOrder::writeLe16(boot + 0x32, backupBootBlock);
    Mem::fill8(boot + 0x34, 12, 0);
    Mem::copy("FAT32   ", boot + 0x52, 8);
    if (m_device->write(0, 1, boot) != 1)
        return false;

    // The root directory becomes a cluster chain of the new volume.
    uint32_t rootCluster = 0;
    {
        Ref<FATVolume> wide = FATVolume::create(m_device);
        if (!wide || wide->width() != FatCodec::Fat32)
            return false;
        uint32_t const spc = m_boot.sectorsPerCluster;
        uint32_t clusters = (rootBlocks + spc - 1) / spc;
        if (clusters == 0)
            clusters = 1;
        // The new root's clusters are none that an item of the old root claims.
        wide->claimSavedRoot(root.bytes(), rootBlocks * blockSize);
        Ref<ClusterRunList> runs = wide->allocate(clusters, 0);
        if (!runs || runs->count() == 0)
            return false;
        rootCluster = runs->get(0).first;
        uint32_t const clusterBytes = wide->geometry().clusterBytes();
        uint32_t const rootBytes = rootBlocks * blockSize;
        HeapBuffer piece(clusterBytes);
        if (!piece.bytes())
            return false;
        uint32_t offset = 0;
        for (uint32_t r = 0; r < runs->count(); ++r) {
            ClusterRun const run = runs->get(r);
            for (uint32_t k = 0; k < run.count; ++k, offset += clusterBytes) {
                Mem::fill8(piece.bytes(), clusterBytes, 0);
                if (offset < rootBytes)
                    Mem::copy(root.bytes() + offset, piece.bytes(),
                              rootBytes - offset < clusterBytes ? rootBytes - offset : clusterBytes);
                wide->writeCluster(piece.bytes(), run.first + k, 0, clusterBytes);
            }
        }
    }
    logHex(LogLevel::Info, "First cluster of root dir: ", rootCluster);
    ByteOrder::writeLe32(boot + 0x2C, rootCluster);
    bool const written = m_device->write(0, 1, boot) == 1;
    m_device->write(backupBootBlock, 1, boot);

    // This object now describes the new geometry; callers probe anew to use it.
    FatBootSector grown;
    if (FatBootSector::decode(boot, blockSize, grown) == FatBootSector::Valid) {
        m_boot = grown;
        for (uint32_t copy = 0; copy < m_fatWindows->count(); ++copy)
            m_fatWindows->get(copy)->setDomain(m_boot.fatStart(copy), m_boot.fatStart(copy) + m_boot.fatSize);
    }
    m_freeBlocks = unknown;
    return written;
}
