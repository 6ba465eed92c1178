#include "copyengine/mbr/BootSectorEdit.h"

#include "copyengine/FatBootSector.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {
// The FAT32 field that names the backup boot sector.
constexpr uint32_t fat32BackupOffset = 0x32;
}

BootSectorEdit::BootSectorEdit(Ref<BlockDev> device)
    : m_device(device)
{
}

BootSectorEdit::~BootSectorEdit()
{
    Heap::free(m_original);
    Heap::free(m_current);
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
        m_original = static_cast<uint8_t*>(Heap::alloc(blockSize));
        m_current = static_cast<uint8_t*>(Heap::alloc(blockSize));
        m_blockSize = blockSize;
    }
    if (!m_original || !m_current || m_device->read(0, 1, m_original) != 1)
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

BootSectorEdit::Kind BootSectorEdit::kindOf(uint8_t const* block) const
{
    FatBootSector fat;
    if (FatBootSector::decode(block, m_blockSize, fat) == FatBootSector::Valid && fat.width == FatCodec::Fat32
        && fat.bytesPerSector == m_blockSize)
        return Kind::fat32;
    NtfsBootInfo::Fields ntfs;
    if (NtfsBootInfo::decode(block, m_blockSize, ntfs) == NtfsBootInfo::Valid && ntfs.bytesPerSector == m_blockSize)
        return Kind::ntfs;
    return Kind::other;
}

bool BootSectorEdit::holdsVolume(uint8_t const* block, uint32_t blockSize)
{
    FatBootSector fat;
    NtfsBootInfo::Fields ntfs;
    return FatBootSector::decode(block, blockSize, fat) == FatBootSector::Valid
        || NtfsBootInfo::decode(block, blockSize, ntfs) == NtfsBootInfo::Valid;
}

uint32_t BootSectorEdit::backupBlock() const
{
    if (!m_original)
        return noBlock;
    uint64_t block = noBlock;
    switch (kindOf(m_original)) {
    case Kind::fat32: {
        FatBootSector fat;
        FatBootSector::decode(m_original, m_blockSize, fat);
        uint32_t const number = ByteOrder::readLe16(m_original + fat32BackupOffset);
        // The backup lies in the reserved area, behind the boot sector.
        if (number != 0 && number < fat.reservedSectors)
            block = number;
        break;
    }
    case Kind::ntfs: {
        NtfsBootInfo::Fields ntfs;
        NtfsBootInfo::decode(m_original, m_blockSize, ntfs);
        block = ntfs.totalSectors;
        break;
    }
    case Kind::other:
        break;
    }
    if (block == 0 || block >= m_device->blockCount())
        return noBlock;
    return uint32_t(block);
}

bool BootSectorEdit::mirrorToBackup()
{
    uint32_t const backup = backupBlock();
    if (backup == noBlock || Mem::equal(m_original, m_current, m_blockSize))
        return true;
    HeapBuffer copy(m_blockSize, HeapBuffer::Fill::zero);
    uint8_t* bytes = copy.bytes();
    // An unreadable backup, or one that is no copy of this boot sector, is left alone.
    if (!bytes || m_device->read(backup, 1, bytes) != 1 || kindOf(bytes) != kindOf(m_original))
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
        if (Mem::equal(bytes + at, m_original + at, end - at)) {
            Mem::copy(m_current + at, bytes + at, end - at);
            changed = true;
        }
        at = end;
    }
    return !changed || m_device->write(backup, 1, bytes) == 1;
}
