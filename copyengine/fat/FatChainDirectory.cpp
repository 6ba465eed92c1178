#include "copyengine/fat/FatChainDirectory.h"

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "runtime/Mem.h"

FatChainDirectory::FatChainDirectory(Ref<FATVolume> const& volume, Ref<FatFile> const& file, bool isRoot)
    : FATDirBase(volume)
    , m_file(file)
    , m_isRoot(isRoot)
{
}

FatChainDirectory::~FatChainDirectory() = default;

Ref<FatChainDirectory> FatChainDirectory::create(Ref<FATVolume> const& volume, Ref<FatFile> const& file, bool isRoot)
{
    if (!file)
        return Ref<FatChainDirectory>();
    return Ref<FatChainDirectory>(new FatChainDirectory(volume, file, isRoot));
}

bool FatChainDirectory::readEntry(uint32_t index, uint8_t* entry)
{
    Ref<FATVolume> owner = volume();
    if (!owner || index >= maxEntries)
        return false;
    Mon::Hold hold(*owner->monitor());
    uint64_t const position = uint64_t(index) * FatNames::entryBytes;
    if (position >= m_file->getSize()) {
        // The chain's end ends the directory as an end entry would, so that a
        // directory whose last cluster is full can still be searched and grown.
        Mem::fill8(entry, FatNames::entryBytes, 0);
        return true;
    }
    m_file->seek(int64_t(position), false);
    return m_file->read(entry, FatNames::entryBytes) == FatNames::entryBytes;
}

bool FatChainDirectory::appendZeroCluster(uint32_t clusterBytes)
{
    // Zeros from the end up to the end of its cluster (a whole cluster when the
    // end is aligned, as a directory's is), never over entries already there.
    uint64_t const size = m_file->getSize();
    uint32_t const length = clusterBytes - uint32_t(size % clusterBytes);
    m_file->seek(int64_t(size), false);
    uint8_t const zeros[FatNames::entryBytes] = {};
    for (uint32_t done = 0; done < length; done += FatNames::entryBytes) {
        if (m_file->write(zeros, FatNames::entryBytes) != FatNames::entryBytes)
            return false;
    }
    return true;
}

bool FatChainDirectory::writeEntry(uint32_t index, uint8_t const* entry)
{
    Ref<FATVolume> owner = volume();
    if (!owner || index >= maxEntries)
        return false;
    Mon::Hold hold(*owner->monitor());
    uint64_t const position = uint64_t(index) * FatNames::entryBytes;
    while (position >= m_file->getSize()) {
        if (!appendZeroCluster(owner->geometry().clusterBytes()))
            return false;
    }
    m_file->seek(int64_t(position), false);
    return m_file->write(entry, FatNames::entryBytes) == FatNames::entryBytes;
}

uint32_t FatChainDirectory::firstCluster()
{
    return m_file->firstCluster();
}

Ref<FatFile> FatChainDirectory::file() const
{
    return m_file;
}

bool FatChainDirectory::isRoot()
{
    return m_isRoot;
}
