#include "copyengine/mbr/StructureWipe.h"

#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/bootsector/BootSectorEdit.h"
#include "disk/bootsector/FatBootSector.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/String.h"

namespace {
// Where FAT32 volumes usually keep the backup boot sector.
constexpr uint32_t usualFat32Backup = 6;
}

StructureWipe::StructureWipe(Ref<BlockDev> device)
    : m_device(device)
{
    if (!m_device)
        return;
    m_blockSize = m_device->blockSize();
    uint64_t const bytes = uint64_t(m_blockSize) * wipeBlocks;
    if (m_blockSize == 0 || bytes > 0xFFFFFFFFu)
        return;
    m_zeros = static_cast<uint8_t*>(Heap::alloc(uint32_t(bytes)));
    if (m_zeros)
        Mem::fill8(m_zeros, uint32_t(bytes), 0);
}

StructureWipe::~StructureWipe()
{
    Heap::free(m_zeros);
}

void StructureWipe::run()
{
    if (!m_zeros)
        return;
    Ref<Disk> disk = Disk::createEngineView(m_device, String::create(""));
    if (!disk)
        return;
    if (disk->partitionCount() == 0 || blockZeroHoldsVolume()) {
        wipeVolume(m_device);
        return;
    }
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> partition = disk->partition(i);
        if (partition)
            wipeVolume(partition);
    }
    Ref<Partition> first = disk->partition(0);
    if (first && first->entry().type() == PartitionType::protective) {
        uint32_t const count = m_device->blockCount();
        zero(m_device, 0, protectiveTableBlocks);
        if (count > protectiveTableBlocks)
            zero(m_device, count - protectiveTableBlocks, protectiveTableBlocks);
    } else {
        zero(m_device, 0, 1);
    }
}

bool StructureWipe::blockZeroHoldsVolume()
{
    HeapBuffer block(m_blockSize, HeapBuffer::Fill::zero);
    return block && m_device->read(0, 1, block.bytes()) == 1 && BootSectorEdit::holdsVolume(block.bytes(), m_blockSize);
}

void StructureWipe::wipeVolume(Ref<BlockDev> const& volumeDevice)
{
    Ref<GuardedBlockDev> guarded = GuardedBlockDev::create(volumeDevice, true);
    Ref<FsVolume> volume = guarded ? probeFileSystem(guarded) : Ref<FsVolume>();
    if (!volume)
        return;
    int32_t const type = volume->getType();
    uint64_t const total = volume->getTotalBlocks();
    // The volume is closed before its blocks are wiped: it writes back on closing.
    volume.release();
    guarded.release();

    uint32_t const count = volumeDevice->blockCount();
    switch (type) {
    case FsType::Fat12:
    case FsType::Fat16:
        zero(volumeDevice, 0, 1);
        break;
    case FsType::Fat32: {
        HeapBuffer boot(m_blockSize, HeapBuffer::Fill::zero);
        bool const bootRead = boot && volumeDevice->read(0, 1, boot.bytes()) == 1;
        uint32_t const backup = bootRead ? ByteOrder::readLe16(boot.bytes() + FatBootSector::fat32BackupOffset)
                                         : usualFat32Backup;
        if (bootRead && backup < count)
            zero(volumeDevice, backup, 1);
        if ((!bootRead || backup != usualFat32Backup) && usualFat32Backup < count)
            zero(volumeDevice, usualFat32Backup, 1);
        zero(volumeDevice, 0, 1);
        break;
    }
    case FsType::Ntfs: {
        zero(volumeDevice, 0, 1);
        logHex(LogLevel::Info, "(uword)fs->getTotalBlocks(): ", uint32_t(total));
        // The backup boot sector follows the volume.
        if (total < count)
            zero(volumeDevice, uint32_t(total), 1);
        break;
    }
    default:
        zero(volumeDevice, 0, count < wipeBlocks ? count : wipeBlocks);
        break;
    }
}

void StructureWipe::zero(Ref<BlockDev> const& device, uint32_t start, uint32_t count)
{
    if (count == 0 || device->write(start, count, m_zeros) == count)
        return;
    logHex(LogLevel::Error, "Couldn't wipe blocks at ", start);
}
