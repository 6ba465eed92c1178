#pragma once

#include "disk/DiskBus.h"
#include "disk/PartitionEntry.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class DriveState;
class Partition;

// The CHS geometry of a drive, in the order geometry() hands it out.
struct DiskGeometry {
    uint32_t sectorsPerTrack;
    uint32_t cylinders;
    uint32_t heads;
};

// What the last reading of the partition table found wrong (bits). A drive with
// any of them set gets no table rewrite.
namespace DiskTableProblem {
constexpr uint32_t noSignature = 0x1; // sector 0 holds no 0x55AA
constexpr uint32_t unreadableTable = 0x2; // a table sector could not be read
constexpr uint32_t chainLoop = 0x4; // an extended link leads to a table already read
constexpr uint32_t chainTooLong = 0x8; // more than 100 links, or more than four in one pass
constexpr uint32_t entryPastEnd = 0x10; // an entry starts or ends beyond the drive
constexpr uint32_t entryOverlap = 0x20; // an entry overlaps one already listed
constexpr uint32_t entryZeroSize = 0x40; // an entry of a used type with 0 sectors
constexpr uint32_t protectiveEntry = 0x80; // a 0xEE entry: the table protects another kind of table
}

// One drive: a block device with a name, a bus code, a CHS geometry, the list of
// partitions read from its table and, under the host, the host's description.
// Its block-device face is its drive state's (DriveState): the device's, but for
// the block size and count, text 4 (the display name), text 7 under the host (the
// first host text) and the last operation (0).
// Other images call the operations by slot, so their order is fixed. A drive is a
// block device first: its table holds BlockDev's 20 operations in slots 1 to 20,
// then the destructor (21), then the operations below from partition (22) to
// readPartitionTable (36).
class Disk : public ForwardingBlockDev<Disk, VirtualBlockDev> {
public:
    // Opens the device by name (BlockDev::create). Empty when it does not open, and
    // on the system's own disks also when it has 0 blocks.
    static Ref<Disk> create(Ref<String> name);
    // The same over a device that is already open.
    static Ref<Disk> create(Ref<BlockDev> device, Ref<String> name);
    // The copy engine's drive: bus code from the name prefixes alone, busType()
    // answers the bus code, the list holds only real table entries, and type names
    // take no catalogue texts.
    static Ref<Disk> createEngineView(Ref<BlockDev> device, Ref<String> name);

    ~Disk() override;

    // Element i of the partition list; empty past its end.
    virtual Ref<Partition> partition(uint32_t index);
    virtual uint32_t partitionCount();
    virtual DiskGeometry geometry();
    virtual Ref<BlockDev> device();
    // Rewrites the CHS fields of every master-boot-record entry for heads x sectors.
    // False, with nothing written, for a zero geometry or a table with problems.
    virtual bool writeGeometry(uint32_t cylinders, uint32_t heads, uint32_t sectors);
    // Re-reads the table with every extended entry, then either moves the end of
    // the partition that starts last (and of the extended partitions around it) to
    // newEnd, or (createNew) adds a partition in the space at the end.
    virtual bool fitPartitions(bool createNew, uint32_t newEnd);
    // Reads each partition's entry and changes nothing.
    virtual void refreshPartitions();
    virtual uint32_t busType();
    virtual void detectBusType();
    virtual bool isDynamic();
    virtual void setDynamic(bool dynamic);
    virtual Ref<String> name();
    // Moves the end of partition `index` to newEnd and rewrites its entry. False,
    // with nothing written, when the new entry would not be sound.
    virtual bool resizePartition(uint32_t index, uint32_t newEnd);
    // Writes one new entry behind the partitions: addPrimary a primary partition,
    // addNewTable a new extended boot record with a logical partition, addLink a
    // link to one.
    static constexpr uint32_t addPrimary = 0;
    static constexpr uint32_t addNewTable = 1;
    static constexpr uint32_t addLink = 2;
    virtual bool addPartition(uint32_t kind);
    // Replaces the partition list from the drive's tables. Without `all` the list
    // holds the data partitions and made-up entries for free space, a drive without
    // a table and a superfloppy; with `all` the links of the extended chain too and
    // no made-up entries.
    virtual void readPartitionTable(bool all);

    static constexpr uint32_t noPartition = 0xFFFFFFFF;
    static constexpr uint32_t noNumber = 0xFFFFFFFF;

    // Index of the last partition of the list that is present, not extended and
    // not unallocated; noPartition when there is none.
    uint32_t lastDataPartition();
    // DiskTableProblem bits found by the last readPartitionTable.
    uint32_t tableProblems() const { return m_problems; }

    // The host's description of the drive (all 0 or empty unless it was read).
    uint32_t hostDescNumber1();
    uint32_t hostDescNumber2();
    uint32_t hostDescNumber3();
    uint32_t hostDiskNumber();
    uint32_t hostExtentCount();
    uint32_t hostExtentDisk(uint32_t index); // noNumber past the extents
    Ref<String> hostDescText7(); // host text 6: the file-system text
    Ref<String> hostDescText8(); // host text 7: the volume label
    bool isHostVolume();
    // The host reports that it will not write the drive ("readonly" access): a
    // drive the user did not give, or one in use by the running system.
    bool hostWriteRefused();
    // The host reports the drive as given on its command line, not found on the
    // machine.
    bool hostGiven();
    void setBusCode(uint32_t busCode);
    // A host disk on which a volume spanning several host disks lies; the drive
    // scan sets it.
    bool holdsSpannedVolume();
    void setHoldsSpannedVolume(bool holds);
    // The physical drive of a host volume's first extent, as the drive registry
    // recorded it when it listed the volume (setFirstHostDisk).
    Ref<Disk> firstHostDisk();
    void setFirstHostDisk(Ref<Disk> disk);
    // The same device, or a host volume lying on the other (physical) drive.
    bool sameDevice(Ref<Disk> other);
    Ref<String> displayName();

    // The drive lock and the after-copy update requests, kept in the device flags.
    bool isLocked();
    void lock();
    void unlock();
    void requestDiskUpdate();
    void requestVolumeUpdate();

    // Links followed along all extended chains of a drive.
    static constexpr uint32_t chainLinkLimit = 100;

private:
    friend class ForwardingBlockDev<Disk, VirtualBlockDev>;

    Disk() = default;
    BlockDev* innerDevice();
    static Ref<Disk> build(Ref<BlockDev> device, Ref<String> name, bool engineView);
    // The steps of readPartitionTable: the tables of one pass, one table, one of
    // its entries, and the link an extended entry makes to the next table.
    struct TableWalk;
    void readTablePass(TableWalk& walk);
    void readTable(TableWalk& walk, uint32_t table, uint32_t chainBase);
    void takeEntry(TableWalk& walk, uint32_t table, uint32_t chainBase, PartitionEntry entry, uint32_t slot);
    void followLink(TableWalk& walk, uint32_t table, uint32_t chainBase, uint64_t absolute, uint32_t count);
    bool wasRead(uint32_t sector) const;
    void addFreeSpace();
    // The steps of addPartition: the partition the new entry follows, where the
    // entry goes, whether it fits beside the listed partitions, the free slot of
    // its table, the entry itself, and its place in the list.
    struct NewEntry;
    Ref<Partition> addReference(uint32_t kind);
    bool placeNewEntry(uint32_t kind, Ref<Partition> const& reference, NewEntry& place);
    bool fitsBesideTheOthers(uint32_t kind, NewEntry const& place);
    bool findFreeSlot(uint32_t kind, NewEntry& place);
    PartitionEntry newEntryAt(NewEntry const& place);
    void listAddedEntry(Ref<Partition> const& reference, NewEntry const& place, PartitionEntry const& entry);
    // Reads a table sector, puts the entry (start as stored) into the slot and
    // writes it back; with newTable the entries are cleared and the signature set.
    bool rewriteEntry(uint32_t tableSector, uint32_t slot, PartitionEntry const& stored, bool newTable);
    static PartitionEntry storedForm(Ref<Partition> const& partition, PartitionEntry entry);
    // The DiskTableProblem bit that keeps a partition of a table entry off the list:
    // it starts at or beyond the drive's end, runs past it, has no sectors, or
    // (unless it is extended) overlaps a listed partition that is neither extended
    // nor made up. 0 when the list takes it.
    uint32_t entryProblem(Ref<Partition> const& candidate);
    class SpanSet;
    // Whether the resizes, done in this order, would each leave a sound table.
    bool resizesAreSound(uint32_t const* indexes, uint32_t count, uint32_t newEnd);

    Ref<TList<Ref<Partition>>> m_partitions;
    Ref<DriveState> m_state;
    uint32_t m_problems = 0;
    bool m_readAll = false;
    uint32_t m_tablesRead = 0;
    uint32_t m_tableSectors[chainLinkLimit + 1] = {};
    Ref<Disk> m_firstHostDisk;
};
