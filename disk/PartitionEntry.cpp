#include "disk/PartitionEntry.h"

#include "runtime/Mem.h"

PartitionEntry PartitionEntry::zero()
{
    PartitionEntry entry;
    Mem::fill8(entry.bytes, size, 0);
    return entry;
}

PartitionEntry PartitionEntry::fromBytes(uint8_t const* source)
{
    PartitionEntry entry;
    Mem::copy(source, entry.bytes, size);
    return entry;
}

void PartitionEntry::toBytes(uint8_t* destination) const
{
    Mem::copy(bytes, destination, size);
}

void PartitionEntry::packChs(uint32_t offset, uint32_t cylinder, uint32_t head, uint32_t sector)
{
    bytes[offset] = uint8_t(head);
    bytes[offset + 1] = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    bytes[offset + 2] = uint8_t(cylinder & 0xFF);
}

ChsAddress ChsAddress::of(uint32_t block, uint32_t heads, uint32_t sectorsPerTrack)
{
    uint64_t const cylinderSize = uint64_t(heads) * sectorsPerTrack;
    ChsAddress address;
    address.cylinder = uint32_t(block / cylinderSize);
    uint32_t const inCylinder = uint32_t(block % cylinderSize);
    address.head = inCylinder / sectorsPerTrack;
    address.sector = block % sectorsPerTrack + 1;
    return address;
}

namespace PartitionTableLayout {

bool hasSignature(uint8_t const* sector)
{
    return sector[signatureOffset] == signatureByte0 && sector[signatureOffset + 1] == signatureByte1;
}

void setSignature(uint8_t* sector)
{
    sector[signatureOffset] = signatureByte0;
    sector[signatureOffset + 1] = signatureByte1;
}

PartitionEntry readEntry(uint8_t const* sector, uint32_t slot)
{
    return PartitionEntry::fromBytes(sector + entryOffset(slot));
}

void writeEntry(uint8_t* sector, uint32_t slot, PartitionEntry const& entry)
{
    entry.toBytes(sector + entryOffset(slot));
}

}
