/*
 * Maps an entry index to a byte offset from the root's first sector and moves 32 bytes there
 * through the volume's cache; index 17 lies at offset 544. The table cannot grow: an index at or
 * past the entry count is refused.
 */
#include "copyengine/fat/FatRootDirectory.h"

#include "copyengine/fat/FATVolume.h"

FatRootDirectory::FatRootDirectory(Ref<FATVolume> const& volume, uint32_t firstSector, uint32_t entryCount)
    : FATDirBase(volume)
    , m_firstSector(firstSector)
    , m_entryCount(entryCount)
{
}

FatRootDirectory::~FatRootDirectory() = default;

Ref<FatRootDirectory> FatRootDirectory::create(Ref<FATVolume> const& volume, uint32_t firstSector, uint32_t entryCount)
{
    return Ref<FatRootDirectory>(new FatRootDirectory(volume, firstSector, entryCount));
}

bool FatRootDirectory::writeEntry(uint32_t index, uint8_t const* entry)
{
    // The Ref holds the volume during the transfer; without a volume the call fails. A short
    // transfer counts as failure too.
    Ref<FATVolume> owner = volume();
    if (!owner || index >= m_entryCount)
        return false;
    return owner->writeCached(m_firstSector, index * FatNames::entryBytes, entry, FatNames::entryBytes)
        == FatNames::entryBytes;
}

bool FatRootDirectory::readEntry(uint32_t index, uint8_t* entry)
{
    Ref<FATVolume> owner = volume();
    if (!owner || index >= m_entryCount)
        return false;
    return owner->readCached(m_firstSector, index * FatNames::entryBytes, entry, FatNames::entryBytes)
        == FatNames::entryBytes;
}

uint32_t FatRootDirectory::firstCluster()
{
    // Data clusters are numbered from 2, so 0 cannot be mistaken for one.
    return 0;
}

bool FatRootDirectory::isRoot()
{
    return true;
}
