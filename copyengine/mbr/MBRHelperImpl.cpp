#include "copyengine/mbr/MBRHelperImpl.h"

#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/PartitionEntry.h"
#include "disk/bootsector/BootSectorEdit.h"
#include "platform/random/Random.h"
#include "runtime/ByteOrder.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Sys.h"

namespace {

namespace Layout = PartitionTableLayout;

// Serial numbers are 4 (FAT) or 8 (NTFS) bytes.
constexpr uint32_t largestVolumeId = 16;
constexpr uint32_t highestType = 255;
constexpr uint32_t lastChsCylinder = 1023;

// A generator for fresh numbers: seeded by the clock and by how many were made
// before, so that the drives of one copy, handled within the same millisecond,
// still get numbers of their own. Empty when no memory can be had.
Ref<Random> freshNumbers()
{
    static uint32_t made = 0;
    Ref<Random> random = Random::create();
    if (random)
        random->seed(Sys::info(SysInfo::ticks) ^ (++made * 0x9E3779B9u));
    return random;
}

// A listed entry that stands for a table entry.
bool isTableEntry(Ref<Partition> const& partition)
{
    return partition && !partition->isVirtual() && !PartitionType::isMadeUp(partition->entry().type());
}

// The start as the table sector stores it: data entries of an extended boot
// record count from that record, its links from the extended partition.
uint32_t storedStart(Ref<Partition> const& partition)
{
    uint32_t const start = partition->entry().start();
    uint32_t const table = partition->tableSector();
    if (table == 0)
        return start;
    return start - (partition->isExtended() ? partition->extendedBase() : table);
}

}

MBRHelperImpl::MBRHelperImpl(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                             MbrHelperOptions const& options)
    : m_source(source)
    , m_target(target)
{
    if (m_source && sourcePart != Disk::noPartition)
        m_sourcePartition = m_source->partition(sourcePart);
    if (m_target) {
        m_targetValid = true;
        if (targetPart != Disk::noPartition) {
            m_targetPartition = m_target->partition(targetPart);
            if (!m_targetPartition) {
                m_targetValid = false;
                logHex(LogLevel::Error, "No target partition ", targetPart);
            }
        }
    }
    // An out-of-range mode names no geometry.
    if (options.chsMode < MbrHelperOptions::chsLayoutCount) {
        m_geometry.cylinders = options.cylinders[options.chsMode];
        m_geometry.heads = options.heads[options.chsMode];
        m_geometry.sectors = options.sectors[options.chsMode];
    }
}

MBRHelperImpl::~MBRHelperImpl() = default;

uint32_t MBRHelperImpl::stepPartitionCount() const
{
    if (!m_targetValid)
        return 0;
    return m_targetPartition ? 1 : m_target->partitionCount();
}

Ref<Partition> MBRHelperImpl::stepPartition(uint32_t i) const
{
    if (m_targetPartition)
        return m_targetPartition;
    Ref<Partition> partition = m_target->partition(i);
    // Free space holds no volume of the drive.
    if (partition && partition->isVirtual() && partition->entry().type() == PartitionType::freeSpace)
        return Ref<Partition>();
    return partition;
}

MBRHelperImpl::TableCheck MBRHelperImpl::checkPartitionTable(Ref<Disk> const& drive)
{
    if (!drive)
        return TableCheck::none;
    bool listed = false;
    for (uint32_t i = 0; i < drive->partitionCount() && !listed; ++i) {
        Ref<Partition> partition = drive->partition(i);
        listed = isTableEntry(partition) && partition->tableSector() == 0;
    }
    if (!listed)
        return TableCheck::none;
    uint32_t const blockSize = drive->blockSize();
    HeapBuffer block(blockSize, HeapBuffer::Fill::zero);
    if (blockSize < Layout::sectorBytes || !block || drive->read(0, 1, block.bytes()) != 1)
        return TableCheck::unreadable;
    if (!Layout::hasSignature(block.bytes()) || BootSectorEdit::holdsVolume(block.bytes(), blockSize))
        return TableCheck::none;
    return TableCheck::table;
}

uint32_t MBRHelperImpl::firstPartitionStart(Ref<Disk> const& drive)
{
    bool found = false;
    uint32_t first = 0;
    for (uint32_t i = 0; drive && i < drive->partitionCount(); ++i) {
        Ref<Partition> partition = drive->partition(i);
        if (!isTableEntry(partition))
            continue;
        uint32_t const start = partition->entry().start();
        if (!found || start < first)
            first = start;
        found = true;
    }
    return first;
}

bool MBRHelperImpl::readEntryTable(Ref<Partition> const& partition, uint8_t* sector)
{
    if (!isTableEntry(partition) || partition->tableSlot() >= Layout::slotCount)
        return false;
    if (m_target->read(partition->tableSector(), 1, sector) != 1 || !Layout::hasSignature(sector))
        return false;
    // The list may be older than the table: only the slot that still holds this
    // partition is changed.
    return Layout::readEntry(sector, partition->tableSlot()).start() == storedStart(partition);
}

bool MBRHelperImpl::writeTable(Ref<Partition> const& partition, uint8_t const* sector)
{
    return m_target->write(partition->tableSector(), 1, sector) == 1;
}

int32_t MBRHelperImpl::probeType(Ref<Partition> const& partition)
{
    Ref<GuardedBlockDev> device = GuardedBlockDev::create(partition, false);
    Ref<FsVolume> volume = device ? probeFileSystem(device) : Ref<FsVolume>();
    return volume ? volume->getType() : FsType::BlockRange;
}

bool MBRHelperImpl::adjustPartitionType(uint32_t type)
{
    logHex(LogLevel::Info, "adjustPartitionType; type: ", type);
    if (!hasTargetPartition() || type > highestType)
        return false;
    // The type id of an entry the disk model made up stands for no table entry.
    if (PartitionType::isMadeUp(type) && m_sourcePartition && m_sourcePartition->isVirtual()) {
        logText(LogLevel::Warning, "The type of a made-up entry is not written into a table");
        return false;
    }
    HeapBuffer sector(m_target->blockSize(), HeapBuffer::Fill::zero);
    if (m_target->blockSize() < Layout::sectorBytes || !sector || !readEntryTable(m_targetPartition, sector.bytes()))
        return false;
    PartitionEntry entry = Layout::readEntry(sector.bytes(), m_targetPartition->tableSlot());
    entry.setType(uint8_t(type));
    Layout::writeEntry(sector.bytes(), m_targetPartition->tableSlot(), entry);
    return writeTable(m_targetPartition, sector.bytes());
}

bool MBRHelperImpl::resizePartition(uint32_t size)
{
    logHex(LogLevel::Info, "MBRHelperImpl::resizePartition: ", size);
    if (!hasTargetPartition() || size == 0xFFFFFFFF || size == 0)
        return false;
    // Only shrinking: the blocks behind the partition may belong to another.
    if (size >= m_targetPartition->entry().count())
        return false;
    HeapBuffer sector(m_target->blockSize(), HeapBuffer::Fill::zero);
    if (m_target->blockSize() < Layout::sectorBytes || !sector || !readEntryTable(m_targetPartition, sector.bytes()))
        return false;
    uint32_t const slot = m_targetPartition->tableSlot();
    PartitionEntry entry = Layout::readEntry(sector.bytes(), slot);
    // The table may have been shrunk since the list was read.
    if (size >= entry.count())
        return false;
    entry.setCount(size);
    if (m_geometry.isSet() && m_target->blockCount() < chsBlockLimit) {
        uint32_t const last = m_targetPartition->entry().start() + size - 1;
        ChsAddress const end = ChsAddress::of(last, m_geometry.heads, m_geometry.sectors);
        if (end.cylinder > lastChsCylinder)
            entry.setEndChsBytes(0xFF, 0xFF, 0xFF);
        else
            entry.setEndChs(end.cylinder, end.head, end.sector);
    }
    Layout::writeEntry(sector.bytes(), slot, entry);
    return writeTable(m_targetPartition, sector.bytes());
}

bool MBRHelperImpl::adjustMBRCHS()
{
    logText(LogLevel::Info, "adjustMBRCHS");
    if (!isWholeDrive())
        return false;
    if (!m_geometry.isSet()) {
        logText(LogLevel::Warning, "target CHS not set");
        return false;
    }
    uint32_t const blockSize = m_target->blockSize();
    HeapBuffer sector(blockSize, HeapBuffer::Fill::zero);
    if (blockSize < Layout::sectorBytes || !sector)
        return false;
    // A volume's boot sector is no table, whatever entries it seems to hold.
    TableCheck const check = checkPartitionTable(m_target);
    if (check == TableCheck::unreadable)
        return false;
    bool const table = check == TableCheck::table;
    bool const inChsRange = m_target->blockCount() < chsBlockLimit;
    for (uint32_t i = 0; table && i < m_target->partitionCount(); ++i) {
        Ref<Partition> partition = m_target->partition(i);
        if (!isTableEntry(partition))
            continue;
        uint32_t const slot = partition->tableSlot();
        if (slot >= Layout::slotCount || m_target->read(partition->tableSector(), 1, sector.bytes()) != 1)
            return false;
        if (!Layout::hasSignature(sector.bytes())) {
            logText(LogLevel::Warning, "Invalid partition table");
            return false;
        }
        PartitionEntry entry = Layout::readEntry(sector.bytes(), slot);
        if (entry.start() != storedStart(partition))
            return false;
        if (inChsRange) {
            // CHS fields address the drive from block 0, logical partitions too.
            partition->updateChs(m_geometry.cylinders, m_geometry.heads, m_geometry.sectors, 0);
            PartitionEntry const updated = partition->entry();
            entry.setStartChsBytes(updated.bytes[1], updated.bytes[2], updated.bytes[3]);
            entry.setEndChsBytes(updated.bytes[5], updated.bytes[6], updated.bytes[7]);
        } else {
            entry.setStartChsBytes(0xFF, 0xFF, 0xFF);
            entry.setEndChsBytes(0xFF, 0xFF, 0xFF);
        }
        Layout::writeEntry(sector.bytes(), slot, entry);
        if (!writeTable(partition, sector.bytes()))
            return false;
    }
    return true;
}

bool MBRHelperImpl::resetMBRWinID()
{
    logText(LogLevel::Info, "MBRHelperImpl::resetMBRWinID");
    if (!isWholeDrive() || !hasPartitionTable(m_target))
        return false;
    HeapBuffer sector(m_target->blockSize(), HeapBuffer::Fill::zero);
    Ref<Random> random = freshNumbers();
    if (!sector || !random || m_target->read(0, 1, sector.bytes()) != 1)
        return false;
    // A new signature of its own; 0 would leave the choice to the next system that mounts the drive.
    uint8_t* const signature = sector.bytes() + PartitionTableLayout::diskSignatureOffset;
    bool zero = true;
    for (uint32_t i = 0; i < PartitionTableLayout::diskSignatureBytes; ++i) {
        signature[i] = uint8_t(random->next(255));
        zero = zero && signature[i] == 0;
    }
    if (zero)
        signature[0] = 1;
    return m_target->write(0, 1, sector.bytes()) == 1;
}

bool MBRHelperImpl::adjustBSOffset()
{
    logText(LogLevel::Info, "adjustBSOffset");
    if (!hasTargetPartition() || !FsType::isFileSystem(probeType(m_targetPartition)))
        return false;
    BootSectorEdit boot(m_targetPartition);
    if (!boot.read())
        return false;
    boot.setHiddenSectors(m_targetPartition->entry().start());
    return boot.write();
}

bool MBRHelperImpl::patchBootCode(Ref<Partition> const& partition)
{
    BootSectorEdit boot(partition);
    if (!boot.read() || !boot.patchLbaCheck())
        return false;
    return boot.write();
}

bool MBRHelperImpl::patchLBA()
{
    logText(LogLevel::Info, "patchLBA");
    bool patched = false;
    for (uint32_t i = 0; i < stepPartitionCount(); ++i) {
        Ref<Partition> partition = stepPartition(i);
        if (partition && patchBootCode(partition))
            patched = true;
    }
    return patched;
}

bool MBRHelperImpl::setBootGeometry(Ref<Partition> const& partition)
{
    if (!FsType::isFileSystem(probeType(partition)))
        return false;
    if (!m_geometry.isSet()) {
        logText(LogLevel::Warning, "target CHS layout not set");
        return false;
    }
    BootSectorEdit boot(partition);
    if (!boot.read())
        return false;
    boot.setGeometry(uint16_t(m_geometry.heads), uint16_t(m_geometry.sectors));
    return boot.write();
}

bool MBRHelperImpl::adjustBSCHS()
{
    logText(LogLevel::Info, "adjustBSCHS");
    bool adjusted = false;
    for (uint32_t i = 0; i < stepPartitionCount(); ++i) {
        Ref<Partition> partition = stepPartition(i);
        if (!partition || (!m_targetPartition && !partition->isPrimary() && !partition->isLogical()))
            continue;
        if (setBootGeometry(partition))
            adjusted = true;
    }
    return adjusted;
}

bool MBRHelperImpl::setVolumeId(Ref<Partition> const& partition, Random& random)
{
    // The boot sector as it was, to carry the new number into its backup.
    BootSectorEdit boot(partition);
    bool const bootRead = boot.read();
    Ref<GuardedBlockDev> device = GuardedBlockDev::create(partition, true);
    Ref<FsVolume> volume = device ? probeFileSystem(device) : Ref<FsVolume>();
    uint32_t const size = volume ? volume->getVolumeIdSize() : 0;
    if (size == 0 || size > largestVolumeId)
        return false;
    uint8_t id[largestVolumeId];
    for (uint32_t i = 0; i < size; ++i)
        id[i] = uint8_t(random.next(255));
    bool const set = volume->setVolumeId(id, size);
    // Closing the volume writes back what it keeps (the FAT32 free count).
    volume.release();
    device.release();
    if (!set)
        return false;
    return !bootRead || boot.mirrorLaterChanges();
}

bool MBRHelperImpl::changeTargetVolumeID()
{
    logText(LogLevel::Info, "changeTargetVolumeID");
    // One generator for the whole step, so that the volumes of a drive get
    // numbers of their own even within the same millisecond.
    Ref<Random> random = freshNumbers();
    if (!random)
        return false;
    bool changed = false;
    for (uint32_t i = 0; i < stepPartitionCount(); ++i) {
        Ref<Partition> partition = stepPartition(i);
        if (partition && setVolumeId(partition, *random))
            changed = true;
    }
    return changed;
}
