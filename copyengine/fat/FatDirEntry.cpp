#include "copyengine/fat/FatDirEntry.h"

#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FatNames.h"
#include "runtime/ByteOrder.h"

FatDirEntry::FatDirEntry(Ref<FATDirBase> const& directory, uint32_t firstIndex, uint32_t shortIndex)
    : m_directory(directory)
    , m_firstIndex(firstIndex)
    , m_shortIndex(shortIndex)
{
}

FatDirEntry::~FatDirEntry() = default;

Ref<FatDirEntry> FatDirEntry::create(Ref<FATDirBase> directory, uint32_t firstIndex, uint32_t shortIndex)
{
    if (!directory)
        return Ref<FatDirEntry>();
    return Ref<FatDirEntry>(new FatDirEntry(directory, firstIndex, shortIndex));
}

Ref<FATDirBase> FatDirEntry::directory() const
{
    return m_directory;
}

bool FatDirEntry::load(uint8_t* entry)
{
    return m_directory->readEntry(m_shortIndex, entry);
}

bool FatDirEntry::store(uint8_t const* entry)
{
    return m_directory->writeEntry(m_shortIndex, entry);
}

uint32_t FatDirEntry::size()
{
    uint8_t entry[FatNames::entryBytes];
    return load(entry) ? ByteOrder::readLe32(entry + FatNames::sizeOffset) : 0;
}

bool FatDirEntry::setSize(uint32_t size)
{
    uint8_t entry[FatNames::entryBytes];
    if (!load(entry) || (entry[FatNames::attributeOffset] & FatNames::directory))
        return false;
    ByteOrder::writeLe32(entry + FatNames::sizeOffset, size);
    return store(entry);
}

uint32_t FatDirEntry::firstCluster()
{
    uint8_t entry[FatNames::entryBytes];
    if (!load(entry))
        return 0;
    return uint32_t(ByteOrder::readLe16(entry + FatNames::clusterHighOffset)) << 16
        | ByteOrder::readLe16(entry + FatNames::clusterLowOffset);
}

bool FatDirEntry::setFirstCluster(uint32_t cluster)
{
    uint8_t entry[FatNames::entryBytes];
    if (!load(entry))
        return false;
    ByteOrder::writeLe16(entry + FatNames::clusterHighOffset, uint16_t(cluster >> 16));
    ByteOrder::writeLe16(entry + FatNames::clusterLowOffset, uint16_t(cluster));
    return store(entry);
}

bool FatDirEntry::isDirectory()
{
    uint8_t entry[FatNames::entryBytes];
    return load(entry) && (entry[FatNames::attributeOffset] & FatNames::directory);
}

bool FatDirEntry::setAttribute(uint32_t kind, bool on)
{
    uint8_t bits;
    switch (kind) {
    case systemAndReadOnly:
        bits = FatNames::system | FatNames::readOnly;
        break;
    case hidden:
        bits = FatNames::hidden;
        break;
    case readOnly:
        bits = FatNames::readOnly;
        break;
    default:
        return false;
    }
    uint8_t entry[FatNames::entryBytes];
    if (!load(entry))
        return false;
    if (on)
        entry[FatNames::attributeOffset] |= bits;
    else
        entry[FatNames::attributeOffset] &= uint8_t(~bits);
    return store(entry);
}
