#include "disk/Disk.h"

#include "disk/DriveState.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/services/Hosting.h"

namespace {

namespace Layout = PartitionTableLayout;

// Sectors in front of the first partition that are never listed as free.
constexpr uint64_t firstUsableSector = 63;
// Free space up to this many sectors is not listed.
constexpr uint64_t smallestListedGap = 128;
// Tables read per pass, and links followed along all chains of a drive.
constexpr uint32_t tablesPerPass = 4;
constexpr uint32_t linkLimit = Disk::chainLinkLimit;
// A new logical partition starts this many sectors behind its table.
constexpr uint32_t newLogicalOffset = 32;
constexpr uint8_t newDataType = 0x0E;
constexpr uint8_t newLinkType = 0x05;

// A block smaller than a sector holds no table: it gets no buffer.
uint32_t sectorBufferBytes(uint32_t blockSize)
{
    return blockSize >= Layout::sectorBytes ? blockSize : 0;
}

uint64_t endOf(Ref<Partition> const& partition)
{
    return uint64_t(partition->firstSector()) + partition->sectorCount();
}

// A table sector to read, and the start of the extended partition its links count from.
struct TableToRead {
    uint32_t sector;
    uint32_t chainBase;
};

}

Ref<Disk> Disk::create(Ref<String> name)
{
    return create(BlockDev::create(name), name);
}

Ref<Disk> Disk::create(Ref<BlockDev> device, Ref<String> name)
{
    return build(device, name, false);
}

Ref<Disk> Disk::createEngineView(Ref<BlockDev> device, Ref<String> name)
{
    return build(device, name, true);
}

Ref<Disk> Disk::build(Ref<BlockDev> device, Ref<String> name, bool engineView)
{
    if (!device)
        return Ref<Disk>();
    bool const hosted = isHosted();
    if (!hosted && device->blockCount() == 0)
        return Ref<Disk>();
    Disk* disk = new Disk();
    if (!disk)
        return Ref<Disk>();
    // Built while it holds its own reference lock.
    disk->lockRef();
    disk->m_state = DriveState::create(device, name,
                                       engineView ? DriveState::View::engine : DriveState::View::application);
    if (disk->m_state) {
        disk->m_state->detectBusType();
        disk->m_state->readGeometry();
        disk->readPartitionTable(false);
        if (hosted)
            disk->m_state->readHostDescription();
    }
    Ref<Disk> result(disk);
    disk->unlockRef();
    if (!disk->m_state || !disk->m_partitions)
        return Ref<Disk>();
    return result;
}

Disk::~Disk() = default;

Ref<Partition> Disk::partition(uint32_t index)
{
    return m_partitions ? m_partitions->get(index) : Ref<Partition>();
}

uint32_t Disk::partitionCount()
{
    return m_partitions ? m_partitions->count() : 0;
}

DiskGeometry Disk::geometry()
{
    DiskGeometry geometry = { 0, 0, 0 };
    if (m_state) {
        geometry.sectorsPerTrack = m_state->sectorsPerTrack;
        geometry.cylinders = m_state->cylinders;
        geometry.heads = m_state->heads;
    }
    return geometry;
}

Ref<BlockDev> Disk::device()
{
    return m_state ? m_state->device : Ref<BlockDev>();
}

void Disk::refreshPartitions()
{
    for (uint32_t i = 0; i < partitionCount(); ++i) {
        Ref<Partition> partition = this->partition(i);
        if (partition)
            (void)partition->entry();
    }
}

uint32_t Disk::busType()
{
    return m_state ? m_state->busType() : 0;
}

void Disk::detectBusType()
{
    if (m_state)
        m_state->detectBusType();
}

bool Disk::isDynamic()
{
    return m_state && m_state->dynamic;
}

void Disk::setDynamic(bool dynamic)
{
    if (m_state)
        m_state->dynamic = dynamic;
}

Ref<String> Disk::name()
{
    return m_state ? m_state->name : Ref<String>();
}

// One walk along the tables of a drive: the tables of this pass, those the links
// found for the next, and the list being filled.
struct Disk::TableWalk {
    bool all = false;
    bool madeUpEntries = false;
    uint32_t blockCount = 0;
    uint8_t* sector = nullptr;
    TList<Ref<Partition>>* list = nullptr;
    TableToRead pass[tablesPerPass] = {};
    uint32_t passSize = 0;
    TableToRead next[tablesPerPass] = {};
    uint32_t nextSize = 0;
    uint32_t links = 0;
    uint32_t runningIndex = 0;
};

namespace {

// The entries of a table in the order of their raw starts, each with its slot.
void sortedEntries(uint8_t const* sector, PartitionEntry* entries, uint32_t* slots)
{
    for (uint32_t slot = 0; slot < Layout::slotCount; ++slot) {
        entries[slot] = Layout::readEntry(sector, slot);
        slots[slot] = slot;
    }
    for (uint32_t i = 0; i < Layout::slotCount; ++i) {
        for (uint32_t j = i; j < Layout::slotCount; ++j) {
            if (entries[j].start() < entries[i].start()) {
                PartitionEntry const entry = entries[i];
                entries[i] = entries[j];
                entries[j] = entry;
                uint32_t const slot = slots[i];
                slots[i] = slots[j];
                slots[j] = slot;
            }
        }
    }
}

}

void Disk::readPartitionTable(bool all)
{
    m_problems = 0;
    m_tablesRead = 0;
    m_readAll = all;
    m_partitions = TList<Ref<Partition>>::create();
    if (!m_partitions || !m_state || !m_state->device)
        return;
    uint32_t const blockCount = m_state->blockCountValue;
    if (blockCount == 0 || m_state->blockSizeValue == 0)
        return;
    HeapBuffer buffer(sectorBufferBytes(m_state->blockSizeValue));
    TableWalk walk;
    walk.all = all;
    walk.madeUpEntries = !m_state->isEngineView() && !all;
    walk.blockCount = blockCount;
    walk.sector = buffer.bytes();
    walk.list = m_partitions.get();
    walk.pass[0] = { 0, 0 };
    walk.passSize = 1;
    m_tableSectors[m_tablesRead++] = 0;

    while (walk.passSize > 0)
        readTablePass(walk);

    if (walk.madeUpEntries)
        addFreeSpace();
}

void Disk::readTablePass(TableWalk& walk)
{
    walk.nextSize = 0;
    for (uint32_t k = 0; k < walk.passSize; ++k)
        readTable(walk, walk.pass[k].sector, walk.pass[k].chainBase);
    // Logical partitions are numbered from 4.
    if (walk.runningIndex < 4)
        walk.runningIndex = 4;
    for (uint32_t k = 0; k < walk.nextSize; ++k)
        walk.pass[k] = walk.next[k];
    walk.passSize = walk.nextSize;
}

void Disk::readTable(TableWalk& walk, uint32_t table, uint32_t chainBase)
{
    TList<Ref<Partition>>& list = *walk.list;
    uint8_t* const sector = walk.sector;
    if (!sector || m_state->device->read(table, 1, sector) != 1) {
        m_problems |= DiskTableProblem::unreadableTable;
        return;
    }
    if (!Layout::hasSignature(sector)) {
        m_problems |= DiskTableProblem::noSignature;
        if (walk.madeUpEntries && table == 0) {
            Ref<Partition> whole = Partition::createVirtual(m_state, 0, PartitionType::wholeDisk, 0, walk.blockCount,
                                                            true);
            if (whole && list.ins(list.count(), whole))
                ++walk.runningIndex;
        }
        return;
    }

    PartitionEntry entries[Layout::slotCount];
    uint32_t slots[Layout::slotCount];
    sortedEntries(sector, entries, slots);
    if (table == 0)
        walk.runningIndex = 0;
    for (uint32_t i = 0; i < Layout::slotCount; ++i)
        takeEntry(walk, table, chainBase, entries[i], slots[i]);

    if (walk.madeUpEntries && table == 0 && list.count() == 0) {
        Ref<Partition> floppy = Partition::createVirtual(m_state, 0, PartitionType::superFloppy, 0, walk.blockCount,
                                                         false);
        if (floppy && list.ins(list.count(), floppy))
            ++walk.runningIndex;
    }
}

void Disk::takeEntry(TableWalk& walk, uint32_t table, uint32_t chainBase, PartitionEntry entry, uint32_t slot)
{
    if (!entry.hasValidBootIndicator() || entry.type() == 0)
        return;
    if (entry.type() == PartitionType::protective)
        m_problems |= DiskTableProblem::protectiveEntry;
    bool const extended = entry.isExtendedType();
    // The master boot record counts from 0; links from the start of
    // the extended partition, data entries from their own table.
    uint64_t const origin = table == 0 ? 0 : (extended ? chainBase : table);
    uint64_t const absolute = origin + entry.start();
    if (absolute > 0xFFFFFFFFu) {
        m_problems |= DiskTableProblem::entryPastEnd;
        return;
    }
    entry.setStart(uint32_t(absolute));
    uint32_t const extendedBase = table == 0 ? 0 : chainBase;
    if (!extended || walk.all || table == 0) {
        Ref<Partition> partition = Partition::create(m_state, walk.runningIndex, entry, extendedBase, table, slot);
        uint32_t const refusal = partition ? entryProblem(partition) : 0;
        m_problems |= refusal;
        if (partition && refusal == 0 && walk.list->ins(walk.list->count(), partition))
            ++walk.runningIndex;
    }
    if (extended)
        followLink(walk, table, chainBase, absolute, entry.count());
}

void Disk::followLink(TableWalk& walk, uint32_t table, uint32_t chainBase, uint64_t absolute, uint32_t count)
{
    uint64_t const end = absolute + count;
    if (absolute >= walk.blockCount || end > walk.blockCount) {
        m_problems |= DiskTableProblem::entryPastEnd;
        return;
    }
    if (absolute == table || wasRead(uint32_t(absolute))) {
        m_problems |= DiskTableProblem::chainLoop;
        return;
    }
    if (walk.nextSize == tablesPerPass || walk.links == linkLimit) {
        m_problems |= DiskTableProblem::chainTooLong;
        return;
    }
    ++walk.links;
    m_tableSectors[m_tablesRead++] = uint32_t(absolute);
    walk.next[walk.nextSize].sector = uint32_t(absolute);
    walk.next[walk.nextSize].chainBase = table == 0 ? uint32_t(absolute) : chainBase;
    ++walk.nextSize;
}

bool Disk::wasRead(uint32_t sector) const
{
    for (uint32_t i = 0; i < m_tablesRead; ++i) {
        if (m_tableSectors[i] == sector)
            return true;
    }
    return false;
}

void Disk::addFreeSpace()
{
    TList<Ref<Partition>>& list = *m_partitions;
    Ref<TList<Ref<Partition>>> ordered = TList<Ref<Partition>>::create();
    if (!ordered)
        return;
    for (uint32_t i = 0; i < list.count(); ++i) {
        Ref<Partition> partition = list.get(i);
        if (!partition || partition->isExtended())
            continue;
        uint32_t at = 0;
        while (at < ordered->count() && ordered->get(at)->firstSector() <= partition->firstSector())
            ++at;
        ordered->ins(at, partition);
    }
    uint64_t const blockCount = m_state->blockCountValue;
    bool const noData = ordered->count() == 0;
    // At most one gap in front of each partition and one behind the last.
    uint32_t const gapLimit = ordered->count() + 1;
    uint64_t* gaps = static_cast<uint64_t*>(Heap::alloc(gapLimit * 2 * static_cast<uint32_t>(sizeof(uint64_t))));
    if (!gaps)
        return;
    uint32_t gapCount = 0;
    uint64_t next = firstUsableSector;
    for (uint32_t i = 0; i < ordered->count(); ++i) {
        Ref<Partition> partition = ordered->get(i);
        if (next < partition->firstSector()) {
            gaps[2 * gapCount] = next;
            gaps[2 * gapCount + 1] = partition->firstSector();
            ++gapCount;
        }
        // The first block behind the partition is free.
        next = endOf(partition);
    }
    if (next < blockCount) {
        gaps[2 * gapCount] = next;
        gaps[2 * gapCount + 1] = blockCount;
        ++gapCount;
    }
    for (uint32_t i = 0; i < gapCount; ++i) {
        uint64_t const start = gaps[2 * i];
        uint64_t const end = gaps[2 * i + 1];
        if (end - start <= smallestListedGap)
            continue;
        Ref<Partition> space = noData
            ? Partition::createVirtual(m_state, list.count(), PartitionType::wholeDisk, 0, uint32_t(blockCount), true)
            : Partition::createVirtual(m_state, list.count(), PartitionType::freeSpace, uint32_t(start), uint32_t(end),
                                       true);
        if (space)
            list.ins(list.count(), space);
    }
    Heap::free(gaps);
}

bool Disk::rewriteEntry(uint32_t tableSector, uint32_t slot, PartitionEntry const& stored, bool newTable)
{
    if (!m_state || !m_state->device || slot >= Layout::slotCount)
        return false;
    HeapBuffer buffer(sectorBufferBytes(m_state->blockSizeValue));
    uint8_t* sector = buffer.bytes();
    if (!sector || m_state->device->read(tableSector, 1, sector) != 1)
        return false;
    if (newTable) {
        Mem::fill8(sector + Layout::firstEntryOffset, Layout::slotCount * PartitionEntry::size, 0);
        Layout::setSignature(sector);
    } else if (!Layout::hasSignature(sector)) {
        return false;
    }
    Layout::writeEntry(sector, slot, stored);
    return m_state->device->write(tableSector, 1, sector) == 1;
}

uint32_t Disk::entryProblem(Ref<Partition> const& candidate)
{
    uint64_t const start = candidate->firstSector();
    uint64_t const end = start + candidate->sectorCount();
    uint32_t const blockCount = m_state ? m_state->blockCountValue : 0;
    if (start >= blockCount || end > blockCount)
        return DiskTableProblem::entryPastEnd;
    if (candidate->sectorCount() == 0)
        return DiskTableProblem::entryZeroSize;
    if (!candidate->isExtended() && m_partitions) {
        TList<Ref<Partition>>& list = *m_partitions;
        for (uint32_t i = 0; i < list.count(); ++i) {
            Ref<Partition> other = list.get(i);
            // Made-up entries stand for no table entry and block nothing.
            if (other && !other->isExtended() && !other->isVirtual() && candidate->overlaps(other))
                return DiskTableProblem::entryOverlap;
        }
    }
    return 0;
}

PartitionEntry Disk::storedForm(Ref<Partition> const& partition, PartitionEntry entry)
{
    uint32_t const table = partition->tableSector();
    if (table != 0)
        entry.setStart(entry.start() - (partition->isExtended() ? partition->extendedBase() : table));
    return entry;
}

bool Disk::writeGeometry(uint32_t cylinders, uint32_t heads, uint32_t sectors)
{
    if (m_problems != 0 || heads == 0 || sectors == 0)
        return false;
    for (uint32_t i = 0; i < partitionCount(); ++i) {
        Ref<Partition> partition = this->partition(i);
        if (!partition || partition->tableSector() != 0 || partition->isVirtual())
            continue;
        partition->updateChs(cylinders, heads, sectors, 0);
        if (!rewriteEntry(0, partition->tableSlot(), partition->entry(), false))
            return false;
    }
    return true;
}

// The ranges of the listed table entries, for checking changes before any is written.
class Disk::SpanSet {
public:
    explicit SpanSet(Disk& disk)
        : m_count(disk.partitionCount())
        , m_spans(m_count ? static_cast<Span*>(Heap::alloc(m_count * static_cast<uint32_t>(sizeof(Span)))) : nullptr)
        , m_blockCount(disk.m_state ? disk.m_state->blockCountValue : 0)
    {
        if (!m_spans) {
            m_count = 0;
            return;
        }
        for (uint32_t i = 0; i < m_count; ++i) {
            Ref<Partition> partition = disk.partition(i);
            Span& span = m_spans[i];
            span.present = partition && !partition->isVirtual();
            span.start = partition ? partition->firstSector() : 0;
            span.end = partition ? endOf(partition) : 0;
            span.extended = partition && partition->isExtended();
            span.inMaster = partition && partition->tableSector() == 0;
        }
    }
    ~SpanSet() { Heap::free(m_spans); }
    SpanSet(SpanSet const&) = delete;
    SpanSet& operator=(SpanSet const&) = delete;

    struct Span {
        bool present;
        uint64_t start;
        uint64_t end;
        bool extended;
        bool inMaster;
    };

    uint32_t count() const { return m_count; }
    Span& at(uint32_t index) { return m_spans[index]; }

    // Whether `candidate` could take the place of entry `changed` (or be added,
    // when changed is the count) without leaving the drive or meeting other entries.
    bool fits(uint32_t changed, Span const& candidate) const
    {
        if (candidate.start >= m_blockCount || candidate.end > m_blockCount || candidate.end <= candidate.start)
            return false;
        bool const isChange = changed < m_count;
        Span const* old = isChange ? &m_spans[changed] : nullptr;
        for (uint32_t i = 0; i < m_count; ++i) {
            Span const& other = m_spans[i];
            if (i == changed || !other.present)
                continue;
            // An extended partition keeps holding what it held, and what it held
            // stays inside it.
            if (old && other.extended && other.start <= old->start && old->end <= other.end) {
                if (!(other.start <= candidate.start && candidate.end <= other.end))
                    return false;
                continue;
            }
            if (old && candidate.extended && old->start <= other.start && other.end <= old->end) {
                if (!(candidate.start <= other.start && other.end <= candidate.end))
                    return false;
                continue;
            }
            if (!(candidate.start < other.end && other.start < candidate.end))
                continue;
            if (!candidate.extended && !other.extended)
                return false;
            if (candidate.extended != other.extended) {
                // Logical partitions lie inside extended areas; primaries never do.
                if (candidate.extended ? other.inMaster : candidate.inMaster)
                    return false;
                continue;
            }
            // Two extended entries: links nest inside the master's extended partition.
            if (candidate.inMaster && other.inMaster)
                return false;
        }
        return true;
    }

    // The span of entry `index` moved to end at newEnd; false when that is not sound.
    bool resize(uint32_t index, uint32_t newEnd)
    {
        if (index >= m_count || !m_spans[index].present)
            return false;
        Span candidate = m_spans[index];
        if (candidate.start >= newEnd)
            return false;
        candidate.end = candidate.end > newEnd ? uint64_t(newEnd) - 1 : uint64_t(newEnd);
        if (candidate.end <= candidate.start || !fits(index, candidate))
            return false;
        m_spans[index] = candidate;
        return true;
    }

private:
    uint32_t m_count;
    Span* m_spans;
    uint32_t m_blockCount;
};

bool Disk::resizesAreSound(uint32_t const* indexes, uint32_t count, uint32_t newEnd)
{
    SpanSet spans(*this);
    if (spans.count() != partitionCount())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!spans.resize(indexes[i], newEnd))
            return false;
    }
    return true;
}

bool Disk::resizePartition(uint32_t index, uint32_t newEnd)
{
    if (m_problems != 0 || !m_state)
        return false;
    SpanSet spans(*this);
    if (spans.count() != partitionCount() || !spans.resize(index, newEnd))
        return false;
    Ref<Partition> partition = this->partition(index);
    PartitionEntry entry = partition->entry();
    uint32_t const start = entry.start();
    uint32_t const count = uint32_t(spans.at(index).end - start);
    entry.setCount(count);
    uint32_t const heads = m_state->heads;
    uint32_t const sectorsPerTrack = m_state->sectorsPerTrack;
    if (heads != 0 && sectorsPerTrack != 0) {
        ChsAddress const last = ChsAddress::of(start + count - 1, heads, sectorsPerTrack);
        if (last.cylinder >= 1024)
            entry.setEndChs(1023, heads - 1, sectorsPerTrack);
        else
            entry.setEndChs(last.cylinder, last.head, last.sector);
    }
    if (!rewriteEntry(partition->tableSector(), partition->tableSlot(), storedForm(partition, entry), false))
        return false;
    m_partitions->del(index);
    Ref<Partition> rebuilt = Partition::create(m_state, partition->index(), entry, partition->extendedBase(),
                                               partition->tableSector(), partition->tableSlot());
    if (!rebuilt || entryProblem(rebuilt) != 0 || !m_partitions->ins(index, rebuilt)) {
        // The table changed on disk; let the list show what is there now.
        readPartitionTable(m_readAll);
    }
    return true;
}

// Where addPartition puts the new entry: the table and its slot, the start of the
// extended partition of its chain, and the sectors and type of the entry.
struct Disk::NewEntry {
    uint32_t table = 0;
    uint32_t slot = Layout::slotCount;
    uint32_t chainBase = 0;
    uint64_t start = 0;
    uint64_t count = 0;
    uint8_t type = newDataType;
};

bool Disk::addPartition(uint32_t kind)
{
    if (m_problems != 0 || !m_state || partitionCount() == 0)
        return false;
    Ref<Partition> const reference = addReference(kind);
    if (!reference || reference->isVirtual())
        return false;
    NewEntry place;
    if (!placeNewEntry(kind, reference, place) || !fitsBesideTheOthers(kind, place) || !findFreeSlot(kind, place))
        return false;
    PartitionEntry const entry = newEntryAt(place);
    PartitionEntry stored = entry;
    if (place.table != 0)
        stored.setStart(uint32_t(place.start - (place.type == newLinkType ? place.chainBase : place.table)));
    if (!rewriteEntry(place.table, place.slot, stored, kind == addNewTable))
        return false;
    listAddedEntry(reference, place, entry);
    return true;
}

Ref<Partition> Disk::addReference(uint32_t kind)
{
    // For a new table the extended entry that comes last along the chain,
    // otherwise the partition that starts last.
    Ref<Partition> reference;
    uint64_t best = 0;
    for (uint32_t i = 0; i < partitionCount(); ++i) {
        Ref<Partition> candidate = partition(i);
        if (!candidate || candidate->isVirtual() || (kind == addNewTable && !candidate->isExtended()))
            continue;
        uint64_t const key = kind == addNewTable ? uint64_t(candidate->tableSector()) + candidate->firstSector()
                                                 : candidate->firstSector();
        if (key > best) {
            best = key;
            reference = candidate;
        }
    }
    return reference ? reference : partition(0);
}

bool Disk::placeNewEntry(uint32_t kind, Ref<Partition> const& reference, NewEntry& place)
{
    switch (kind) {
    case addNewTable:
        if (!reference->isExtended())
            return false;
        place.table = reference->firstSector();
        place.chainBase = reference->tableSector() == 0 ? reference->firstSector() : reference->extendedBase();
        place.start = uint64_t(place.table) + newLogicalOffset;
        break;
    case addLink:
        if (reference->isExtended() || reference->tableSector() == 0)
            return false;
        place.table = reference->tableSector();
        place.chainBase = reference->extendedBase();
        place.start = endOf(reference);
        place.type = newLinkType;
        break;
    default:
        place.start = endOf(reference);
        break;
    }
    uint32_t const blockCount = m_state->blockCountValue;
    if (place.start + 1 >= blockCount)
        return false;
    place.count = blockCount - place.start - 1;
    return true;
}

bool Disk::fitsBesideTheOthers(uint32_t kind, NewEntry const& place)
{
    SpanSet spans(*this);
    SpanSet::Span const candidate = { true, place.start, place.start + place.count, place.type == newLinkType,
                                      place.table == 0 };
    if (spans.count() != partitionCount() || !spans.fits(spans.count(), candidate))
        return false;
    if (kind != addNewTable && kind != addLink)
        return true;
    // Inside the extended partition of the chain.
    bool inside = false;
    for (uint32_t i = 0; i < partitionCount(); ++i) {
        Ref<Partition> outer = partition(i);
        if (outer && outer->isExtended() && outer->tableSector() == 0 && outer->firstSector() == place.chainBase)
            inside = place.start > outer->firstSector() && place.start + place.count <= endOf(outer);
    }
    return inside;
}

bool Disk::findFreeSlot(uint32_t kind, NewEntry& place)
{
    HeapBuffer buffer(sectorBufferBytes(m_state->blockSizeValue));
    uint8_t* sector = buffer.bytes();
    if (!sector || m_state->device->read(place.table, 1, sector) != 1)
        return false;
    if (kind == addNewTable) {
        // A table that is still in use is never replaced.
        if (Layout::hasSignature(sector)) {
            for (uint32_t i = 0; i < Layout::slotCount; ++i) {
                if (Layout::readEntry(sector, i).type() != 0)
                    return false;
            }
        }
        place.slot = 0;
        return true;
    }
    if (!Layout::hasSignature(sector))
        return false;
    for (uint32_t i = 0; i < Layout::slotCount && place.slot == Layout::slotCount; ++i) {
        if (Layout::readEntry(sector, i).type() == 0)
            place.slot = i;
    }
    return place.slot != Layout::slotCount;
}

PartitionEntry Disk::newEntryAt(NewEntry const& place)
{
    PartitionEntry entry = PartitionEntry::zero();
    entry.setType(place.type);
    entry.setStart(uint32_t(place.start));
    entry.setCount(uint32_t(place.count));
    uint32_t const heads = m_state->heads;
    uint32_t const sectorsPerTrack = m_state->sectorsPerTrack;
    if (heads != 0 && sectorsPerTrack != 0) {
        ChsAddress const first = ChsAddress::of(uint32_t(place.start), heads, sectorsPerTrack);
        ChsAddress const last = ChsAddress::of(uint32_t(place.start + place.count - 1), heads, sectorsPerTrack);
        entry.setStartChs(first.cylinder, first.head, first.sector);
        entry.setEndChs(last.cylinder, last.head, last.sector);
    }
    return entry;
}

void Disk::listAddedEntry(Ref<Partition> const& reference, NewEntry const& place, PartitionEntry const& entry)
{
    uint32_t const index = place.table != 0 ? reference->index() : place.slot;
    Ref<Partition> added = Partition::create(m_state, index, entry, place.table != 0 ? place.chainBase : 0, place.table,
                                             place.slot);
    if (!added || entryProblem(added) != 0) {
        readPartitionTable(m_readAll);
        return;
    }
    // A primary partition goes behind the primary ones, a logical one at the end.
    uint32_t at = partitionCount();
    if (index < 4) {
        at = 0;
        for (uint32_t i = 0; i < partitionCount(); ++i) {
            Ref<Partition> existing = partition(i);
            if (existing && existing->isPrimary())
                at = i + 1;
        }
    }
    if (!m_partitions->ins(at, added))
        readPartitionTable(m_readAll);
}

bool Disk::fitPartitions(bool createNew, uint32_t newEnd)
{
    readPartitionTable(true);
    if (m_problems != 0 || partitionCount() == 0)
        return false;
    if (!createNew) {
        // The data partition that starts last (the later one on ties).
        uint32_t last = noPartition;
        for (uint32_t i = 0; i < partitionCount(); ++i) {
            Ref<Partition> candidate = partition(i);
            if (candidate && !candidate->isExtended()
                && (last == noPartition || candidate->firstSector() >= partition(last)->firstSector()))
                last = i;
        }
        if (last == noPartition)
            last = 0;
        Ref<Partition> target = partition(last);
        // Every extended partition around it, in list order, then the partition;
        // nothing is written unless all of them can be moved.
        uint32_t toResize[2 * linkLimit + 8];
        uint32_t resizeCount = 0;
        if (target->isLogical()) {
            for (uint32_t i = 0; i < partitionCount() && resizeCount + 1 < sizeof(toResize) / sizeof(toResize[0]);
                 ++i) {
                Ref<Partition> outer = partition(i);
                if (outer && outer->isExtended() && outer->firstSector() <= target->firstSector()
                    && endOf(target) <= endOf(outer))
                    toResize[resizeCount++] = i;
            }
        }
        toResize[resizeCount++] = last;
        if (!resizesAreSound(toResize, resizeCount, newEnd))
            return false;
        for (uint32_t i = 0; i < resizeCount; ++i) {
            if (!resizePartition(toResize[i], newEnd))
                return false;
        }
        return true;
    }

    uint32_t primaries = 0;
    uint32_t extendedInMaster = 0;
    for (uint32_t i = 0; i < partitionCount(); ++i) {
        Ref<Partition> partition = this->partition(i);
        if (!partition)
            continue;
        if (partition->isPrimary())
            ++primaries;
        else if (partition->isExtended() && partition->tableSector() == 0)
            ++extendedInMaster;
    }
    if (primaries >= 4)
        return false;
    if (primaries + extendedInMaster < 4)
        return addPartition(0);
    Ref<Partition> outer = partition(3);
    if (!outer || !outer->isExtended() || outer->tableSector() != 0)
        return false;
    uint32_t toResize[2 * linkLimit + 8];
    uint32_t resizeCount = 0;
    for (uint32_t i = 0; i < partitionCount() && resizeCount < sizeof(toResize) / sizeof(toResize[0]); ++i) {
        Ref<Partition> inner = partition(i);
        if (inner && inner->isExtended() && outer->firstSector() <= inner->firstSector()
            && endOf(inner) <= endOf(outer))
            toResize[resizeCount++] = i;
    }
    if (!resizesAreSound(toResize, resizeCount, newEnd))
        return false;
    for (uint32_t i = 0; i < resizeCount; ++i) {
        if (!resizePartition(toResize[i], newEnd))
            return false;
    }
    return addPartition(2) && addPartition(1);
}

uint32_t Disk::lastDataPartition()
{
    for (uint32_t i = partitionCount(); i > 0; --i) {
        Ref<Partition> partition = this->partition(i - 1);
        if (partition && !partition->isExtended() && !partition->isUnallocated())
            return i - 1;
    }
    return noPartition;
}

BlockDev* Disk::innerDevice()
{
    return m_state.get();
}

uint32_t Disk::hostDescNumber1()
{
    return m_state ? m_state->hostNumber1 : 0;
}

uint32_t Disk::hostDescNumber2()
{
    return m_state ? m_state->hostNumber2 : 0;
}

uint32_t Disk::hostDescNumber3()
{
    return m_state ? m_state->hostNumber3 : 0;
}

uint32_t Disk::hostDiskNumber()
{
    return m_state ? m_state->hostDiskNumber : noNumber;
}

uint32_t Disk::hostExtentCount()
{
    return m_state ? m_state->extentCount : 0;
}

uint32_t Disk::hostExtentDisk(uint32_t index)
{
    return m_state ? m_state->hostExtentDisk(index) : noNumber;
}

Ref<String> Disk::hostDescText7()
{
    return m_state ? m_state->hostTexts[6] : Ref<String>();
}

Ref<String> Disk::hostDescText8()
{
    return m_state ? m_state->hostTexts[7] : Ref<String>();
}

bool Disk::hostWriteRefused()
{
    Ref<String> access = m_state ? m_state->hostTexts[5] : Ref<String>();
    return access && access->equals("readonly");
}

bool Disk::hostGiven()
{
    return m_state && m_state->hostGiven;
}

bool Disk::isHostVolume()
{
    return m_state && m_state->isHostVolume();
}

void Disk::setBusCode(uint32_t busCode)
{
    if (m_state)
        m_state->busCode = busCode;
}

bool Disk::holdsSpannedVolume()
{
    return m_state && m_state->holdsSpannedVolume;
}

void Disk::setHoldsSpannedVolume(bool holds)
{
    if (m_state)
        m_state->holdsSpannedVolume = holds;
}

Ref<Disk> Disk::firstHostDisk()
{
    return m_firstHostDisk;
}

void Disk::setFirstHostDisk(Ref<Disk> disk)
{
    m_firstHostDisk = disk;
    if (m_state)
        m_state->firstHostDrive = disk ? disk->m_state : Ref<DriveState>();
}

bool Disk::sameDevice(Ref<Disk> other)
{
    if (!other)
        return false;
    bool const volume = isHostVolume();
    if (volume == other->isHostVolume())
        return hostDiskNumber() == other->hostDiskNumber();
    Disk& hostVolume = volume ? *this : *other;
    uint32_t const physical = volume ? other->hostDiskNumber() : hostDiskNumber();
    for (uint32_t i = 0; i < hostVolume.hostExtentCount(); ++i) {
        if (hostVolume.hostExtentDisk(i) == physical)
            return true;
    }
    return false;
}

Ref<String> Disk::displayName()
{
    return m_state ? m_state->displayName() : Ref<String>();
}

bool Disk::isLocked()
{
    return (flags() & BlockDevFlags::driveLock) != 0;
}

void Disk::lock()
{
    uint32_t const current = flags();
    if (!(current & BlockDevFlags::driveLock))
        setFlags(current | BlockDevFlags::driveLock);
}

void Disk::unlock()
{
    uint32_t const current = flags();
    if (current & BlockDevFlags::driveLock)
        setFlags(current & ~BlockDevFlags::driveLock);
}

void Disk::requestDiskUpdate()
{
    setFlags(BlockDevFlags::diskUpdateRequest);
}

void Disk::requestVolumeUpdate()
{
    setFlags(BlockDevFlags::volumeUpdateRequest);
}
