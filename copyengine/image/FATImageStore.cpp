/*
 * Stores image files on a FAT volume by turning the store operations into calls on that volume.
 * Opening and creating hand out filter streams that do the transfers themselves, sized by the
 * store's transfer setting. Creation first makes the directories on the path, while attribute
 * changes look the item up in its parent to learn whether it is a file or a directory. The store
 * is created only over a volume, so its methods use the volume unchecked.
 */
#include "copyengine/image/FATImageStore.h"

#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FatChainDirectory.h"
#include "copyengine/fat/FatDirEntry.h"
#include "copyengine/image/FATFileIn.h"
#include "copyengine/image/FATFileOut.h"
#include "platform/blockdev/TransferLimit.h"

FATImageStore::FATImageStore(Ref<FATVolume> const& volume)
    : m_volume(volume)
{
}

FATImageStore::~FATImageStore() = default;

Ref<FATImageStore> FATImageStore::create(Ref<FATVolume> volume)
{
    if (!volume)
        return Ref<FATImageStore>();
    return Ref<FATImageStore>(new FATImageStore(volume));
}

Ref<InFilterBase> FATImageStore::openFile(Ref<String> path)
{
    return FATFileIn::create(m_volume, path, transferBytes());
}

Ref<OutFilterBase> FATImageStore::createFile(Ref<String> path, uint32_t limit, uint32_t flags)
{
    if (!path)
        return Ref<OutFilterBase>();
    // Opens each parent from the top down, since a directory can be made only inside one that
    // exists: for a/b/c that is a, then a/b. The last component has no slash after it and is left
    // to the file stream.
    for (uint32_t slash = path->find('/', 0); slash < path->length(); slash = path->find('/', slash + 1)) {
        if (!m_volume->openDirectory(path->sub(0, slash), FileSystem::openCreate | FileSystem::openWrite))
            return Ref<OutFilterBase>();
    }
    return FATFileOut::create(m_volume, path, limit, transferBytes());
}

Ref<String> FATImageStore::joinPath(Ref<String> directory, Ref<String> name)
{
    return joinWith(directory, name, '/');
}

uint32_t FATImageStore::largestTransfer()
{
    return TransferLimit::contiguousBytes();
}

bool FATImageStore::exists(Ref<String> path)
{
    // Opened without the create flag, so that asking does not make the file. A directory is not
    // looked for here.
    return bool(m_volume->openFile(path, 0));
}

uint64_t FATImageStore::getFreeBlocks()
{
    return m_volume->getFreeBlocks();
}

bool FATImageStore::setAttribute(Ref<String> path, Ref<String> key, Ref<String> value)
{
    if (!path)
        return false;
    // Files and directories both: find the item in its parent first.
    int32_t const slash = path->isEmpty() ? -1 : path->findLast('/', path->length() - 1);
    Ref<FATDirBase> parent = slash < 0 ? m_volume->rootDirectory()
                                       : m_volume->openDirectory(path->sub(0, uint32_t(slash)), 0);
    // With slash at -1 the name starts at 0 and is the whole path; for a/b/c the slash is at 3 and
    // the name starts at 4.
    Ref<FatDirEntry> entry = parent ? parent->find(path->sub(uint32_t(slash + 1))) : Ref<FatDirEntry>();
    if (!entry)
        return false;
    Ref<FatFile> item;
    // A directory is changed through the file that holds its chain, so both kinds end in the same
    // setAttribute call below.
    if (entry->isDirectory()) {
        // Directories opened by path are chains of their own.
        Ref<FATDirBase> directory = m_volume->openDirectory(path, FileSystem::openWrite);
        if (directory)
            item = static_cast<FatChainDirectory*>(directory.get())->file();
    } else {
        item = m_volume->openFile(path, FileSystem::openWrite);
    }
    if (!item)
        return false;
    item->setAttribute(key, value);
    return true;
}
