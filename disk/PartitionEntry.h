#pragma once

#include "runtime/ByteOrder.h"

#include <cstdint>

// One 16-byte entry of a partition table sector, kept as its raw bytes
// (little-endian on disk):
//   0 boot indicator, 1-3 start CHS, 4 type id, 5-7 end CHS, 8 u32 start, 12 u32 count.
struct PartitionEntry {
    uint8_t bytes[16];

    static constexpr uint32_t size = 16;

    static PartitionEntry zero();
    static PartitionEntry fromBytes(uint8_t const* source);
    void toBytes(uint8_t* destination) const;

    uint8_t bootIndicator() const { return bytes[0]; }
    // Only entries whose boot indicator is 0 or 0x80 are looked at.
    bool hasValidBootIndicator() const { return (bytes[0] & 0x7F) == 0; }
    uint8_t type() const { return bytes[4]; }
    void setType(uint8_t type) { bytes[4] = type; }
    uint32_t start() const { return word(8); }
    void setStart(uint32_t value) { setWord(8, value); }
    uint32_t count() const { return word(12); }
    void setCount(uint32_t value) { setWord(12, value); }

    // The three CHS bytes as one 24-bit little-endian value (bytes 1-3 or 5-7).
    uint32_t startChsValue() const { return bytes[1] | (bytes[2] << 8) | (uint32_t(bytes[3]) << 16); }
    uint32_t endChsValue() const { return bytes[5] | (bytes[6] << 8) | (uint32_t(bytes[7]) << 16); }

    // Packs cylinder, head and 1-based sector into bytes 1-3 (start) or 5-7 (end):
    // h, (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF; cylinder bits above ten are lost.
    void setStartChs(uint32_t cylinder, uint32_t head, uint32_t sector) { packChs(1, cylinder, head, sector); }
    void setEndChs(uint32_t cylinder, uint32_t head, uint32_t sector) { packChs(5, cylinder, head, sector); }
    void setStartChsBytes(uint8_t b1, uint8_t b2, uint8_t b3) { bytes[1] = b1, bytes[2] = b2, bytes[3] = b3; }
    void setEndChsBytes(uint8_t b1, uint8_t b2, uint8_t b3) { bytes[5] = b1, bytes[6] = b2, bytes[7] = b3; }

    bool isExtendedType() const { return isExtendedType(type()); }
    static bool isExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

private:
    uint32_t word(uint32_t offset) const { return ByteOrder::readLe32(bytes + offset); }
    void setWord(uint32_t offset, uint32_t value) { ByteOrder::writeLe32(bytes + offset, value); }
    void packChs(uint32_t offset, uint32_t cylinder, uint32_t head, uint32_t sector);
};

// The cylinder, head and 1-based sector of a block for a geometry of heads x
// sectorsPerTrack; both must be non-zero.
struct ChsAddress {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;

    static ChsAddress of(uint32_t block, uint32_t heads, uint32_t sectorsPerTrack);
};

// Layout of a partition table sector: the master boot record and every extended
// boot record of a chain.
namespace PartitionTableLayout {
constexpr uint32_t sectorBytes = 512;
constexpr uint32_t firstEntryOffset = 0x1BE;
constexpr uint32_t slotCount = 4;
constexpr uint32_t signatureOffset = 0x1FE;
// The master boot record's disk signature: four bytes.
constexpr uint32_t diskSignatureOffset = 0x1B8;
constexpr uint32_t diskSignatureBytes = 4;
constexpr uint8_t signatureByte0 = 0x55;
constexpr uint8_t signatureByte1 = 0xAA;

inline uint32_t entryOffset(uint32_t slot)
{
    return firstEntryOffset + PartitionEntry::size * slot;
}
bool hasSignature(uint8_t const* sector);
void setSignature(uint8_t* sector);
PartitionEntry readEntry(uint8_t const* sector, uint32_t slot);
void writeEntry(uint8_t* sector, uint32_t slot, PartitionEntry const& entry);
}
