// The FileSystem face of FATVolume: paths, the open-file map and the state the
// directory and file layer keeps in the volume.

#include "copyengine/fat/FATVolume.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FatChainDirectory.h"
#include "copyengine/fat/FatDirEntry.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/fat/FatRootDirectory.h"

namespace {

void logName(char const* text, Ref<String> const& name)
{
    auto line = logLine(LogLevel::Error);
    line << text;
    if (name)
        line << name;
    line->endl();
}

bool isLegal(Ref<String> const& name)
{
    char text[FatNames::maxNameLength];
    uint32_t const length = name ? name->length() : 0;
    if (length == 0 || length > FatNames::maxNameLength)
        return false;
    name->copyTo(0, length, text);
    return FatNames::isLegalName(text, length);
}

// Finds (or, with the create flag, makes) the item of that name in the
// directory and gives its file, the one open already when there is one. An
// item of the other kind (a file where a directory is wanted, or the reverse)
// is refused, so that no file is ever read or written as a directory.
Ref<FatFile> openItem(FATVolume& volume, Ref<FATDirBase> const& directory, Ref<String> const& name, uint32_t flags,
                      bool wantDirectory)
{
    if (!isLegal(name)) {
        logName("Illegal file name: ", name);
        return Ref<FatFile>();
    }
    Ref<FATVolume> self(&volume);
    FatOpenFiles* openFiles = volume.openFiles();
    if (!openFiles) {
        logName("Out of memory", Ref<String>());
        return Ref<FatFile>();
    }
    bool const writable = (flags & FileSystem::openWrite) != 0;
    Ref<FatDirEntry> entry = directory->find(name);
    if (entry) {
        if (entry->isDirectory() != wantDirectory) {
            logName(wantDirectory ? "Not a directory: " : "Is a directory: ", name);
            return Ref<FatFile>();
        }
        Ref<FatFile> file = openFiles->find(directory->firstCluster(), entry->shortIndex());
        if (file) {
            if (writable)
                file->allowWriting();
            return file;
        }
        file = FatFile::create(self, entry, !writable);
        if (file && !openFiles->insert(directory->firstCluster(), entry->shortIndex(), file)) {
            logName("Out of memory", Ref<String>());
            return Ref<FatFile>();
        }
        return file;
    }
    if (!(flags & FileSystem::openCreate))
        return Ref<FatFile>();
    // A new directory needs a cluster at once; without one its entry would be
    // left pointing nowhere, as entries cannot be deleted.
    if (wantDirectory && volume.getFreeBlocks() < volume.geometry().sectorsPerCluster) {
        logName("No room for new directory ", name);
        return Ref<FatFile>();
    }
    entry = directory->create(name, wantDirectory);
    if (!entry)
        return Ref<FatFile>();
    // A new directory is written to at once: its "." and ".." entries.
    Ref<FatFile> file = FatFile::create(self, entry, !writable && !wantDirectory);
    if (!file)
        return file;
    if (wantDirectory) {
        Ref<FatChainDirectory> created = FatChainDirectory::create(self, file, false);
        uint32_t const parentCluster = directory->isRoot() ? 0 : directory->firstCluster();
        if (!created || !created->layOut(parentCluster)) {
            logName("Couldn't lay out new directory ", name);
            return Ref<FatFile>();
        }
    }
    if (!openFiles->insert(directory->firstCluster(), entry->shortIndex(), file)) {
        logName("Out of memory", Ref<String>());
        return Ref<FatFile>();
    }
    return file;
}

// The directory that holds the last component of the path, and that component.
bool resolve(FATVolume& volume, Ref<String> const& path, Ref<FATDirBase>* directory, Ref<String>* name)
{
    if (!path)
        return false;
    Ref<FATVolume> self(&volume);
    Ref<FATDirBase> current = volume.rootDirectory();
    uint32_t const length = path->length();
    uint32_t start = 0;
    for (;;) {
        if (!current)
            return false;
        uint32_t const slash = path->find('/', start);
        if (slash >= length) {
            *directory = current;
            *name = path->sub(start);
            return bool(*name);
        }
        Ref<FatFile> file = openItem(volume, current, path->sub(start, slash - start), FileSystem::openWrite, true);
        if (!file)
            return false;
        current = FatChainDirectory::create(self, file, false);
        start = slash + 1;
    }
}

}

Ref<FatFile> FATVolume::openFile(Ref<String> path, uint32_t flags)
{
    Mon::Hold hold(*m_lock);
    Ref<FATDirBase> directory;
    Ref<String> name;
    if (!resolve(*this, path, &directory, &name))
        return Ref<FatFile>();
    return openItem(*this, directory, name, flags, false);
}

void FATVolume::flush()
{
    writeBack();
}

Ref<FATDirBase> FATVolume::openDirectory(Ref<String> path, uint32_t flags)
{
    Mon::Hold hold(*m_lock);
    Ref<FATDirBase> directory;
    Ref<String> name;
    if (!resolve(*this, path, &directory, &name))
        return Ref<FATDirBase>();
    Ref<FatFile> file = openItem(*this, directory, name, flags, true);
    if (!file)
        return Ref<FATDirBase>();
    return FatChainDirectory::create(Ref<FATVolume>(this), file, false);
}

uint32_t FATVolume::readCached(uint32_t block, uint32_t offset, void* destination, uint32_t length)
{
    Mon::Hold hold(*m_lock);
    return m_blockCache->read(block, offset, destination, length);
}

uint32_t FATVolume::writeCached(uint32_t block, uint32_t offset, void const* source, uint32_t length)
{
    Mon::Hold hold(*m_lock);
    return m_blockCache->write(block, offset, source, length);
}

void FATVolume::stamp(uint16_t* date, uint16_t* time)
{
    Mon::Hold hold(*m_lock);
    if (!m_clock)
        m_clock = RTC::create();
    FatNames::stamp(m_clock.get(), date, time);
}

Ref<FATDirBase> FATVolume::rootDirectory()
{
    Mon::Hold hold(*m_lock);
    if (m_rootDirectory)
        return m_rootDirectory;
    Ref<FATVolume> self(this);
    if (m_boot.width != FatCodec::Fat32) {
        m_rootDirectory = FatRootDirectory::create(self, m_boot.rootDirStart(), m_boot.rootEntries);
    } else if (m_boot.rootCluster != 0) {
        Ref<FatFile> file = FatFile::create(self, m_boot.rootCluster);
        if (file)
            m_rootDirectory = FatChainDirectory::create(self, file, true);
    }
    return m_rootDirectory;
}

FatOpenFiles* FATVolume::openFiles()
{
    Mon::Hold hold(*m_lock);
    if (!m_openFiles)
        m_openFiles = FatOpenFiles::create();
    return m_openFiles.get();
}
