#pragma once

#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// Block 0 of a volume (its boot sector), read so that some of its fields can be
// changed. Writing it back puts the same changes into the volume's backup boot
// sector as well (FAT32: the sector its boot sector names; NTFS: the sector after
// the volume and, for a volume that ends before its device, the device's last
// block, where the tools look), so that a repair from the backup does not bring
// the old values back. A changed run of bytes goes into the backup only where the backup held
// the same old bytes, and only into a backup of the same kind of file system.
class BootSectorEdit {
public:
    static constexpr uint32_t noBlock = 0xFFFFFFFF;

    explicit BootSectorEdit(Ref<BlockDev> device);
    ~BootSectorEdit();
    BootSectorEdit(BootSectorEdit const&) = delete;
    BootSectorEdit& operator=(BootSectorEdit const&) = delete;

    // Reads block 0; false when it cannot be read or the device's blocks are
    // smaller than a boot sector.
    bool read();
    // The block as it will be written (valid after a successful read).
    uint8_t* bytes() const { return m_current; }
    uint32_t size() const { return m_blockSize; }
    void setLe16(uint32_t offset, uint16_t value);
    void setLe32(uint32_t offset, uint32_t value);

    // Fields that FAT and NTFS boot sectors share: the CHS geometry and the hidden
    // sectors (the volume's start on its drive).
    void setGeometry(uint16_t heads, uint16_t sectorsPerTrack);
    void setHiddenSectors(uint32_t sectors);
    // FAT: the 32-bit total, and the 16-bit one (0 from 0x10000 sectors on).
    void setFatTotalSectors(uint32_t sectors);
    // Replaces the boot code's "jc" on the LBA check (0F 82 3A 00 at byte 217) by
    // four NOPs; false when that code is not there.
    bool patchLbaCheck();

    // Writes block 0, then the backup. True when every write needed went through.
    bool write();
    // Block 0 was rewritten by other code since read(): reads it again and puts
    // what changed into the backup. True when nothing failed.
    bool mirrorLaterChanges();

    // Where the backup of the boot sector read lies; noBlock when it has none.
    uint32_t backupBlock() const;

    // Whether a block holds the boot sector of a FAT or NTFS volume (and so no
    // partition table, whatever its last bytes look like).
    static bool holdsVolume(uint8_t const* block, uint32_t blockSize);
    // The blocks of blockSize bytes that the FAT or NTFS volume whose boot sector
    // this is takes (NTFS: with its backup boot sector after the volume); 0 when
    // the block holds no volume.
    static uint64_t volumeBlocks(uint8_t const* block, uint32_t blockSize);

    // Which boot sector a fix of its fields may write to, told from the first 512
    // bytes: the signature, and the NTFS name or FAT's jump and parameters in range.
    // Looser than holdsVolume: the layout need not hold together.
    enum class Kind { unknown, fat, ntfs };
    static Kind kindOf(uint8_t const* sector);

    static constexpr uint32_t bootSectorBytes = 512;

private:
    // The boot sectors that have a backup.
    enum class BackupKind { none, fat32, ntfs };
    BackupKind backupKindOf(uint8_t const* block) const;
    bool mirrorToBackup();
    bool mirrorInto(uint32_t backup);
    // NTFS: the device's last block, when it lies past the sector after the volume.
    uint32_t lastBlockBackup() const;

    Ref<BlockDev> m_device;
    uint32_t m_blockSize = 0;
    uint8_t* m_original = nullptr;
    uint8_t* m_current = nullptr;
    uint8_t* m_backup = nullptr; // the backup sector while it is brought in step
};
