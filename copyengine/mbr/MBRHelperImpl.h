#pragma once

#include "copyengine/mbr/MbrHelperOptions.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/Ref.h"

#include <cstdint>

class Random;

// The work of one MbrHelper::process call: the steps that adjust a target's
// partition table and boot sectors. Each step logs its name, checks every read
// and write, and answers whether it did its work; a step that fails leaves the
// rest of its work undone.
class MBRHelperImpl {
public:
    // A partition index that names no partition of its drive makes every step fail.
    MBRHelperImpl(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                  MbrHelperOptions const& options);
    ~MBRHelperImpl();
    MBRHelperImpl(MBRHelperImpl const&) = delete;
    MBRHelperImpl& operator=(MBRHelperImpl const&) = delete;

    // Sets the type byte of the target partition's entry (0-255).
    bool adjustPartitionType(uint32_t type);
    // Shrinks the target partition's entry to size blocks; with a geometry (on a
    // drive below 0x1000000 blocks) its end CHS follows.
    bool resizePartition(uint32_t size);
    // Whole drive only: rewrites the start and end CHS of every table entry for
    // the geometry (FF FF FF from 0x1000000 blocks on).
    bool adjustMBRCHS();
    // Whole drive with a partition table only: the disk signature becomes 0.
    bool resetMBRWinID();
    // Target partition with FAT or NTFS: hidden sectors := the partition's start.
    bool adjustBSOffset();
    // The target partition, or every partition of the drive: the boot code's jump
    // on the LBA check becomes four NOPs. True when any was patched.
    bool patchLBA();
    // The target partition, or every primary and logical one, with FAT or NTFS:
    // the boot sector's heads and sectors per track := the geometry.
    bool adjustBSCHS();
    // The target partition, or every partition: a fresh volume serial number.
    bool changeTargetVolumeID();

    // From this many blocks on, table CHS fields are written as FF FF FF.
    static constexpr uint32_t chsBlockLimit = 0x1000000;

    // Whether block 0 of the drive is a partition table (signed, no volume boot
    // sector) that lists at least one partition.
    enum class TableCheck { table, none, unreadable };
    static TableCheck checkPartitionTable(Ref<Disk> const& drive);
    static bool hasPartitionTable(Ref<Disk> const& drive) { return checkPartitionTable(drive) == TableCheck::table; }
    // The lowest start of the drive's listed table entries; 0 when there is none.
    static uint32_t firstPartitionStart(Ref<Disk> const& drive);

private:
    struct Geometry {
        uint32_t cylinders;
        uint32_t heads;
        uint32_t sectors;
        bool isSet() const { return cylinders != 0 && heads != 0 && sectors != 0; }
    };

    bool isWholeDrive() const { return m_targetValid && !m_targetPartition; }
    bool hasTargetPartition() const { return m_targetValid && m_targetPartition; }
    // The partitions a step works on: the target partition alone, or every
    // partition of the target drive.
    uint32_t stepPartitionCount() const;
    Ref<Partition> stepPartition(uint32_t i) const;
    // Reads the table sector of the partition's entry into the buffer; false
    // unless it carries the signature and the slot still describes the partition.
    bool readEntryTable(Ref<Partition> const& partition, uint8_t* sector);
    bool writeTable(Ref<Partition> const& partition, uint8_t const* sector);
    // The file-system type of the partition (FsType), probed without writing.
    int32_t probeType(Ref<Partition> const& partition);
    bool patchBootCode(Ref<Partition> const& partition);
    bool setBootGeometry(Ref<Partition> const& partition);
    bool setVolumeId(Ref<Partition> const& partition, Random& random);

    Ref<Disk> m_source;
    Ref<Disk> m_target;
    Ref<Partition> m_sourcePartition;
    Ref<Partition> m_targetPartition;
    bool m_targetValid = false;
    Geometry m_geometry = { 0, 0, 0 };
};
