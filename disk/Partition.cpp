#include "disk/Partition.h"

#include "disk/DiskBus.h"
#include "disk/DriveState.h"
#include "disk/PartitionTypes.h"
#include "disk/bootsector/BootSectorEdit.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/TList.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t unknownTypeText = TextNo::unknownType;
constexpr uint32_t logicalText = TextNo::logical;
constexpr uint32_t primaryText = TextNo::primary;

// The CHS fields of an entry checked against the drive's geometry. Head and
// cylinder counts that tools of different times used are tried as well.
class ChsCheck {
public:
    ChsCheck(PartitionEntry const& entry, uint32_t sectorsPerTrack, uint32_t heads)
        : m_entry(entry)
        , m_sectorsPerTrack(sectorsPerTrack)
    {
        uint32_t const candidates[headCandidateCount] = { heads, 16, 255, 2 * heads, 4 * heads, 8 * heads, 16 * heads };
        for (uint32_t i = 0; i < headCandidateCount; ++i)
            m_heads[i] = candidates[i] % 256;
    }

    bool mismatch() const
    {
        uint32_t const startValue = m_entry.startChsValue();
        uint32_t const endValue = m_entry.endChsValue();
        bool const checkStart = !(startValue == 0xFFFF0F || startValue == 0xFFFF0E || startValue == 0xFFC100
                                  || startValue == 0xFFFFFF || startValue == 0xEFFF0F || endValue == 0xFFFFEF);
        bool const checkEnd = !(endValue == 0xFFFF0F || endValue == 0xFFFF0E || endValue == 0xFFFFFF);
        uint32_t const start = m_entry.start();
        uint32_t const last = start + m_entry.count() - 1;
        if (checkStart && !matches(1, start, false))
            return true;
        if (checkEnd && !matches(5, last, true))
            return true;
        return false;
    }

private:
    static constexpr uint32_t headCandidateCount = 7;

    // Whether the CHS bytes at offset name `block` for some head and cylinder candidate.
    bool matches(uint32_t offset, uint32_t block, bool end) const
    {
        uint32_t const head = m_entry.bytes[offset];
        uint32_t const sector = m_entry.bytes[offset + 1] & 0x3F;
        uint32_t const cylinder = m_entry.bytes[offset + 2] | ((m_entry.bytes[offset + 1] & 0xC0u) << 2);
        uint32_t cylinders[10];
        uint32_t n = 0;
        cylinders[n++] = cylinder;
        if (end) {
            cylinders[n++] = 2 * cylinder;
            cylinders[n++] = 4 * cylinder;
        }
        cylinders[n++] = 0x3FE;
        cylinders[n++] = 0x3FF;
        for (uint32_t high = 0x400; high <= 0x4000; high <<= 1)
            cylinders[n++] = cylinder + high;
        // u32 arithmetic throughout, as the fields were written.
        for (uint32_t h = 0; h < headCandidateCount; ++h) {
            for (uint32_t c = 0; c < n; ++c) {
                if ((cylinders[c] * m_heads[h] + head) * m_sectorsPerTrack + sector - 1 == block)
                    return true;
            }
        }
        return false;
    }

    PartitionEntry const& m_entry;
    uint32_t m_sectorsPerTrack;
    uint32_t m_heads[headCandidateCount];
};

Ref<String> hexByte(uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char text[3] = { digits[value >> 4], digits[value & 0xF], 0 };
    return String::create(text);
}

Ref<String> joined(Ref<String> text, Ref<String> more)
{
    if (!text || !more)
        return text;
    return text->append(more);
}

Ref<String> joined(Ref<String> text, char const* more)
{
    return text ? text->append(more) : text;
}

}

Ref<Partition> Partition::create(Ref<DriveState> drive, uint32_t index, PartitionEntry const& entry,
                                 uint32_t extendedBase, uint32_t tableSector, uint32_t tableSlot)
{
    if (!drive)
        return Ref<Partition>();
    Ref<Partition> partition(new Partition());
    if (!partition)
        return partition;
    partition->m_entry = entry;
    partition->m_drive = drive;
    partition->m_sectorCount = entry.count();
    partition->m_index = index;
    partition->m_firstSector = entry.start();
    partition->m_extendedBase = extendedBase;
    partition->m_tableSector = tableSector;
    partition->m_tableSlot = tableSlot;
    if (drive->busType() == DiskBus::ide && ChsCheck(entry, drive->sectorsPerTrack, drive->heads).mismatch())
        partition->markChsMismatch();
    return partition;
}

Ref<Partition> Partition::createVirtual(Ref<DriveState> drive, uint32_t index, uint8_t type, uint32_t start,
                                        uint32_t end, bool unallocated)
{
    if (!drive)
        return Ref<Partition>();
    Ref<Partition> partition(new Partition());
    if (!partition)
        return partition;
    PartitionEntry entry = PartitionEntry::zero();
    entry.setType(type);
    entry.setStart(start);
    entry.setCount(end - start);
    partition->m_entry = entry;
    partition->m_drive = drive;
    partition->m_sectorCount = end - start;
    partition->m_index = index;
    partition->m_firstSector = start;
    partition->m_unallocated = unallocated;
    partition->markVirtual();
    return partition;
}

Partition::~Partition() = default;

PartitionEntry Partition::entry()
{
    return m_entry;
}

uint32_t Partition::extendedBase()
{
    return m_extendedBase;
}

uint32_t Partition::tableSector()
{
    return m_tableSector;
}

uint32_t Partition::tableSlot()
{
    return m_tableSlot;
}

bool Partition::overlaps(Ref<Partition> other)
{
    if (!other || !m_drive || !other->m_drive)
        return false;
    Ref<String> name = m_drive->name;
    Ref<String> otherName = other->m_drive->name;
    bool const nameEmpty = !name || name->isEmpty();
    bool const otherNameEmpty = !otherName || otherName->isEmpty();
    bool const sameName = (nameEmpty && otherNameEmpty) || (!nameEmpty && !otherNameEmpty && name->equals(otherName));
    if (!sameName)
        return false;
    uint64_t const start = m_entry.start();
    uint64_t const end = start + m_entry.count();
    uint64_t const otherStart = other->m_entry.start();
    uint64_t const otherEnd = otherStart + other->m_entry.count();
    return start < otherEnd && otherStart < end;
}

bool Partition::isExtended()
{
    return m_entry.isExtendedType();
}

bool Partition::isLogical()
{
    return !isExtended() && m_index > 3;
}

bool Partition::isPrimary()
{
    return !isExtended() && m_index <= 3;
}

bool Partition::isVirtual()
{
    return m_virtual;
}

Ref<String> Partition::typeName()
{
    uint8_t const type = m_entry.type();
    bool const engine = m_drive && m_drive->isEngineView();
    char const* tableName = partitionTypeTableName(type);
    Ref<String> name;
    if (!engine && type == PartitionType::freeSpace)
        name = TextCatalog::globalText(TextNo::freeSpace);
    else if (!engine && type == PartitionType::wholeDisk)
        name = TextCatalog::globalText(TextNo::wholeDisk);
    else if (tableName)
        name = String::create(tableName);
    else {
        name = engine ? String::create() : TextCatalog::globalText(unknownTypeText);
        if (!name)
            name = String::create();
        if (!engine)
            name = joined(name, " ");
        name = joined(joined(name, hexByte(type)), "h");
    }
    if (!name)
        name = String::create();
    bool const madeUp = type == PartitionType::freeSpace || type == PartitionType::wholeDisk
        || type == PartitionType::superFloppy;
    if (!engine && !isExtended() && !madeUp)
        name = joined(joined(name, " "), TextCatalog::globalText(isLogical() ? logicalText : primaryText));
    if (m_chsMismatch && name)
        name = name->insert('!', 0);
    return name;
}

uint32_t Partition::index()
{
    return m_index;
}

bool Partition::patchBootSector(bool setTotals, bool patch)
{
    BootSectorEdit boot(Ref<BlockDev>(this));
    if (!boot.read())
        return false;
    // Only boot sectors whose fields are known get written.
    BootSectorEdit::Kind const kind = BootSectorEdit::kindOf(boot.bytes());
    if (kind == BootSectorEdit::Kind::unknown)
        return false;
    boot.setHiddenSectors(m_firstSector);
    // On NTFS both total fields are reserved and must stay 0.
    if (setTotals && kind == BootSectorEdit::Kind::fat)
        boot.setFatTotalSectors(m_sectorCount);
    if (patch)
        boot.patchLbaCheck();
    return boot.write();
}

bool Partition::fixHiddenSectors(uint32_t, uint32_t, bool patch)
{
    return patchBootSector(false, patch);
}

bool Partition::fixBootRecord(uint32_t, uint32_t, bool patch)
{
    return patchBootSector(true, patch);
}

void Partition::updateChs(uint32_t, uint32_t heads, uint32_t sectors, uint32_t offset)
{
    if (heads == 0 || sectors == 0)
        return;
    uint32_t const first = m_entry.start() + offset;
    uint32_t const last = m_entry.start() + m_entry.count() + offset - 1;
    ChsAddress const start = ChsAddress::of(first, heads, sectors);
    if (start.cylinder > 1023)
        m_entry.setStartChsBytes(0xFF, 0xFF, 0xFF);
    else
        m_entry.setStartChs(start.cylinder, start.head, start.sector);
    ChsAddress const end = ChsAddress::of(last, heads, sectors);
    if (end.cylinder > 1023)
        m_entry.setEndChsBytes(0xFF, 0xFF, 0xFF);
    else
        m_entry.setEndChs(end.cylinder, end.head, end.sector);
}

uint32_t Partition::driveBusType()
{
    return m_drive ? m_drive->busType() : 0;
}

void Partition::markVirtual()
{
    m_virtual = true;
}

void Partition::markChsMismatch()
{
    m_chsMismatch = true;
}

Ref<String> Partition::driveName()
{
    return m_drive ? m_drive->name : Ref<String>();
}

bool Partition::isUnallocated()
{
    return m_unallocated;
}

bool Partition::isSynthetic()
{
    uint8_t const type = m_entry.type();
    return m_virtual && (type == PartitionType::freeSpace || type == PartitionType::wholeDisk);
}

BlockDev* Partition::innerDevice()
{
    return m_drive.get();
}

bool Partition::placeTransfer(uint32_t start, uint32_t& count, uint32_t& driveStart) const
{
    if (start >= m_sectorCount || !m_drive)
        return false;
    if (count > m_sectorCount - start)
        count = m_sectorCount - start;
    driveStart = start + m_firstSector;
    return true;
}

uint32_t Partition::blockCount()
{
    return m_sectorCount;
}
