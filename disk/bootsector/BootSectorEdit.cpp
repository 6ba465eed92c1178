#include "disk/bootsector/BootSectorEdit.h"

#include "disk/bootsector/FatBootSector.h"
#include "disk/bootsector/NtfsBootSector.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

// Boot sector fields (FAT and NTFS alike, unless named).
constexpr uint32_t totalSectors16Offset = 19; // FAT
constexpr uint32_t sectorsPerTrackOffset = 24;
constexpr uint32_t headsOffset = 26;
constexpr uint32_t hiddenSectorsOffset = 28;
constexpr uint32_t totalSectors32Offset = 32; // FAT
// The boot code's "jc" on the LBA check (0F 82 3A 00), and four NOPs for it.
constexpr uint32_t lbaCheckOffset = 217;
constexpr uint32_t lbaCheckCode = 0x003A820F;
constexpr uint32_t lbaCheckPatch = 0x90909090;

bool isPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

}

BootSectorEdit::BootSectorEdit(Ref<BlockDev> device)
    : m_device(device)
{
}

BootSectorEdit::~BootSectorEdit()
{
    Heap::free(m_original);
    Heap::free(m_current);
    Heap::free(m_backup);
}

bool BootSectorEdit::read()
{
    if (!m_device)
        return false;
    uint32_t const blockSize = m_device->blockSize();
    if (blockSize < bootSectorBytes)
        return false;
    if (!m_original || blockSize != m_blockSize) {
        Heap::free(m_original);
        Heap::free(m_current);
        Heap::free(m_backup);
        m_original = static_cast<uint8_t*>(Heap::alloc(blockSize));
        m_current = static_cast<uint8_t*>(Heap::alloc(blockSize));
        m_backup = static_cast<uint8_t*>(Heap::alloc(blockSize));
        m_blockSize = blockSize;
    }
    if (!m_original || !m_current || !m_backup || m_device->read(0, 1, m_original) != 1)
        return false;
    Mem::copy(m_original, m_current, blockSize);
    return true;
}

void BootSectorEdit::setLe16(uint32_t offset, uint16_t value)
{
    if (m_current && offset <= m_blockSize - 2)
        ByteOrder::writeLe16(m_current + offset, value);
}

void BootSectorEdit::setLe32(uint32_t offset, uint32_t value)
{
    if (m_current && offset <= m_blockSize - 4)
        ByteOrder::writeLe32(m_current + offset, value);
}

void BootSectorEdit::setGeometry(uint16_t heads, uint16_t sectorsPerTrack)
{
    setLe16(sectorsPerTrackOffset, sectorsPerTrack);
    setLe16(headsOffset, heads);
}

void BootSectorEdit::setHiddenSectors(uint32_t sectors)
{
    setLe32(hiddenSectorsOffset, sectors);
}

void BootSectorEdit::setFatTotalSectors(uint32_t sectors)
{
    setLe32(totalSectors32Offset, sectors);
    setLe16(totalSectors16Offset, sectors < 0x10000 ? uint16_t(sectors) : 0);
}

bool BootSectorEdit::patchLbaCheck()
{
    if (!m_current || ByteOrder::readLe32(m_current + lbaCheckOffset) != lbaCheckCode)
        return false;
    setLe32(lbaCheckOffset, lbaCheckPatch);
    return true;
}

bool BootSectorEdit::write()
{
    if (!m_current)
        return false;
    if (m_device->write(0, 1, m_current) != 1)
        return false;
    return mirrorToBackup();
}

bool BootSectorEdit::mirrorLaterChanges()
{
    if (!m_current || m_device->read(0, 1, m_current) != 1)
        return false;
    return mirrorToBackup();
}

BootSectorEdit::BackupKind BootSectorEdit::backupKindOf(uint8_t const* block) const
{
    FatBootSector fat;
    if (FatBootSector::decode(block, m_blockSize, fat) == FatBootSector::Valid && fat.width == FatWidth::Fat32
        && fat.bytesPerSector == m_blockSize)
        return BackupKind::fat32;
    NtfsBootSector ntfs;
    if (NtfsBootSector::decode(block, m_blockSize, ntfs) == NtfsBootSector::Valid && ntfs.bytesPerSector == m_blockSize)
        return BackupKind::ntfs;
    return BackupKind::none;
}

bool BootSectorEdit::holdsVolume(uint8_t const* block, uint32_t blockSize)
{
    FatBootSector fat;
    NtfsBootSector ntfs;
    return FatBootSector::decode(block, blockSize, fat) == FatBootSector::Valid
        || NtfsBootSector::decode(block, blockSize, ntfs) == NtfsBootSector::Valid;
}

uint64_t BootSectorEdit::volumeBlocks(uint8_t const* block, uint32_t blockSize)
{
    FatBootSector fat;
    NtfsBootSector ntfs;
    uint64_t bytes = 0;
    if (FatBootSector::decode(block, blockSize, fat) == FatBootSector::Valid)
        bytes = uint64_t(fat.totalSectors) * fat.bytesPerSector;
    else if (NtfsBootSector::decode(block, blockSize, ntfs) == NtfsBootSector::Valid)
        bytes = (ntfs.totalSectors + 1) * ntfs.bytesPerSector;
    if (bytes == 0 || blockSize == 0)
        return 0;
    return (bytes + blockSize - 1) / blockSize;
}

BootSectorEdit::Kind BootSectorEdit::kindOf(uint8_t const* sector)
{
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return Kind::unknown;
    static constexpr char ntfsName[8] = { 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' ' };
    bool ntfs = true;
    for (uint32_t i = 0; i < 8; ++i)
        ntfs = ntfs && sector[3 + i] == uint8_t(ntfsName[i]);
    if (ntfs)
        return Kind::ntfs;
    bool const jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
    uint32_t const bytesPerSector = ByteOrder::readLe16(sector + 11);
    uint32_t const sectorsPerCluster = sector[13];
    uint32_t const reservedSectors = ByteOrder::readLe16(sector + 14);
    uint32_t const fatCount = sector[16];
    uint32_t const media = sector[21];
    if (jump && bytesPerSector >= 512 && bytesPerSector <= 4096 && isPowerOfTwo(bytesPerSector)
        && isPowerOfTwo(sectorsPerCluster) && reservedSectors >= 1 && (fatCount == 1 || fatCount == 2)
        && (media == 0xF0 || media >= 0xF8))
        return Kind::fat;
    return Kind::unknown;
}

uint32_t BootSectorEdit::backupBlock() const
{
    if (!m_original)
        return noBlock;
    uint64_t block = noBlock;
    switch (backupKindOf(m_original)) {
    case BackupKind::fat32: {
        FatBootSector fat;
        FatBootSector::decode(m_original, m_blockSize, fat);
        uint32_t const number = ByteOrder::readLe16(m_original + FatBootSector::fat32BackupOffset);
        // The backup lies in the reserved area, behind the boot sector.
        if (number != 0 && number < fat.reservedSectors)
            block = number;
        break;
    }
    case BackupKind::ntfs: {
        NtfsBootSector ntfs;
        NtfsBootSector::decode(m_original, m_blockSize, ntfs);
        block = ntfs.totalSectors;
        break;
    }
    case BackupKind::none:
        break;
    }
    if (block == 0 || block >= m_device->blockCount())
        return noBlock;
    return uint32_t(block);
}

uint32_t BootSectorEdit::lastBlockBackup() const
{
    uint32_t const first = backupBlock();
    if (first == noBlock || backupKindOf(m_original) != BackupKind::ntfs)
        return noBlock;
    // Past the sector after the volume, up to the device's end, all is outside it.
    uint32_t const last = m_device->blockCount() - 1;
    return last > first ? last : noBlock;
}

bool BootSectorEdit::mirrorToBackup()
{
    if (Mem::equal(m_original, m_current, m_blockSize))
        return true;
    bool const first = mirrorInto(backupBlock());
    return mirrorInto(lastBlockBackup()) && first;
}

bool BootSectorEdit::mirrorInto(uint32_t backup)
{
    if (backup == noBlock)
        return true;
    // An unreadable backup, or one that is no copy of this boot sector, is left alone.
    if (m_device->read(backup, 1, m_backup) != 1 || backupKindOf(m_backup) != backupKindOf(m_original))
        return true;
    bool changed = false;
    uint32_t at = 0;
    while (at < m_blockSize) {
        if (m_original[at] == m_current[at]) {
            ++at;
            continue;
        }
        uint32_t end = at;
        while (end < m_blockSize && m_original[end] != m_current[end])
            ++end;
        if (Mem::equal(m_backup + at, m_original + at, end - at)) {
            Mem::copy(m_current + at, m_backup + at, end - at);
            changed = true;
        }
        at = end;
    }
    return !changed || m_device->write(backup, 1, m_backup) == 1;
}
