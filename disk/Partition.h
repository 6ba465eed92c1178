#pragma once

#include "disk/PartitionEntry.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class DriveState;

// Type ids of the entries the disk model makes up itself.
namespace PartitionType {
constexpr uint8_t freeSpace = 0x30;
constexpr uint8_t wholeDisk = 0x31;
constexpr uint8_t superFloppy = 0x32;
constexpr uint8_t protective = 0xEE;

// True for the three made-up entries (free space, whole disk, superfloppy).
constexpr bool isMadeUp(uint32_t type)
{
    return type == freeSpace || type == wholeDisk || type == superFloppy;
}
}

// One entry of a drive's partition table, presented as a block device over its
// window of the drive: blocks 0 to sectorCount - 1 are the drive's from
// firstSector on, every other operation is the drive's. In memory the entry's
// start is absolute (from the start of the drive). Other images call the
// operations by slot, so their order is fixed. A partition is a block device
// first: its table holds BlockDev's 20 operations in slots 1 to 20, then the
// destructor (21), then the operations below from entry (22) to isUnallocated (40).
class Partition : public ForwardingBlockDev<Partition, VirtualBlockDev> {
public:
    // A partition for a table entry (start absolute) on the drive whose state it
    // shares with the Disk; whether the drive's list takes it is the Disk's
    // decision. When the drive is on the IDE bus its CHS fields are checked against
    // the geometry, and a mismatch is marked. Empty without a drive or memory.
    static Ref<Partition> create(Ref<DriveState> drive, uint32_t index, PartitionEntry const& entry,
                                 uint32_t extendedBase, uint32_t tableSector, uint32_t tableSlot);
    // An entry that stands for no table entry: free space, a whole drive or a
    // superfloppy over [start, end).
    static Ref<Partition> createVirtual(Ref<DriveState> drive, uint32_t index, uint8_t type, uint32_t start,
                                        uint32_t end, bool unallocated);

    ~Partition() override;

    virtual PartitionEntry entry();
    virtual uint32_t extendedBase();
    virtual uint32_t tableSector();
    virtual uint32_t tableSlot();
    // Both lie on drives of equal names and their sector ranges meet.
    virtual bool overlaps(Ref<Partition> other);
    virtual bool isExtended();
    virtual bool isLogical();
    virtual bool isPrimary();
    virtual bool isVirtual();
    virtual Ref<String> typeName();
    virtual uint32_t index();
    // Sets the boot sector's hidden-sectors field to the partition's start; with
    // patch, also replaces the boot code's 0F 82 3A 00 at byte 217 by four NOPs.
    // Only FAT and NTFS boot sectors are touched, and a FAT32 or NTFS backup boot
    // sector takes the same changes (BootSectorEdit). False when nothing was
    // written or the backup could not be written.
    virtual bool fixHiddenSectors(uint32_t unused1, uint32_t unused2, bool patch);
    // As fixHiddenSectors, and on FAT also the total-sector fields.
    virtual bool fixBootRecord(uint32_t unused1, uint32_t unused2, bool patch);
    // Packs the entry's start and end CHS fields for heads x sectors, the sectors
    // counted from start + offset; a cylinder beyond 1023 gives FF FF FF. A zero
    // geometry leaves them as they are.
    virtual void updateChs(uint32_t unused, uint32_t heads, uint32_t sectors, uint32_t offset);
    virtual uint32_t driveBusType();
    virtual void markVirtual();
    virtual void markChsMismatch();
    virtual Ref<String> driveName();
    virtual bool isUnallocated();

    uint32_t blockCount() override;

    // The entries the disk model makes up for free space and a drive without a
    // table (types 0x30 and 0x31); not the superfloppy entry.
    bool isSynthetic();
    bool hasChsMismatch() const { return m_chsMismatch; }
    uint32_t firstSector() const { return m_firstSector; }
    uint32_t sectorCount() const { return m_sectorCount; }

private:
    friend class ForwardingBlockDev<Partition, VirtualBlockDev>;

    Partition() = default;
    BlockDev* innerDevice();
    // Clips a transfer to the partition: the drive block, and the count cut at the end.
    bool placeTransfer(uint32_t start, uint32_t& count, uint32_t& driveStart) const;
    bool patchBootSector(bool setTotals, bool patch);

    PartitionEntry m_entry = PartitionEntry::zero();
    bool m_chsMismatch = false;
    Ref<DriveState> m_drive;
    uint32_t m_sectorCount = 0;
    uint32_t m_index = 0;
    uint32_t m_firstSector = 0;
    bool m_virtual = false;
    uint32_t m_extendedBase = 0;
    uint32_t m_tableSector = 0;
    uint32_t m_tableSlot = 0;
    bool m_unallocated = false;
};
