#include "platform/oshostfs/W32FileSys.h"

#include "platform/hostcall/HostCall.h"
#include "platform/hostcall/HostFunction.h"
#include "runtime/Heap.h"
#include "runtime/Mon.h"
#include "runtime/TList.h"

namespace {

constexpr uint64_t noSize = ~0ull;
constexpr uint32_t nameBytes = 1024;

// The host's file functions: the table's and those of its hostfs set.
struct HostFileCalls {
    HostCall::FileOpen open = nullptr;
    HostCall::FileOpen create = nullptr;
    HostCall::FileClose close = nullptr;
    HostCall::FileRead read = nullptr;
    HostCall::FileWrite write = nullptr;
    HostCall::FileSeek seek = nullptr;
    HostCall::FileValue size = nullptr;
    HostCall::DriveOpen openDrive = nullptr;
    HostCall::DriveClose closeDrive = nullptr;
    HostCall::FreeSpace freeSpace = nullptr;
    HostCall::FileSystem::OpenFile openForReading = nullptr;
    HostCall::FileSystem::SetFileSize setSize = nullptr;
    HostCall::FileSystem::PathCall createDirectory = nullptr;
    HostCall::FileSystem::PathCall isDirectory = nullptr;
    HostCall::FileSystem::SetAttributes setAttributes = nullptr;
    HostCall::FileSystem::ListOpen listOpen = nullptr;
    HostCall::FileSystem::ListCount listCount = nullptr;
    HostCall::FileSystem::ListName listName = nullptr;
    HostCall::FileSystem::ListIsDirectory listIsDirectory = nullptr;
    HostCall::FileSystem::ListSize listSize = nullptr;
    HostCall::FileSystem::ListClose listClose = nullptr;

    bool load()
    {
        using namespace HostCall;
        using namespace HostCall::FileSystem;
        open = hostFunction<FileOpen>("w32FileOpen");
        create = hostFunction<FileOpen>("w32FileCreate");
        close = hostFunction<FileClose>("w32FileClose");
        read = hostFunction<FileRead>("w32FileRead");
        write = hostFunction<FileWrite>("w32FileWrite");
        seek = hostFunction<FileSeek>("w32FileSeek");
        size = hostFunction<FileValue>("w32FileGetSize");
        openDrive = hostFunction<DriveOpen>("w32DriveOpen");
        closeDrive = hostFunction<DriveClose>("w32DriveClose");
        freeSpace = hostFunction<FreeSpace>("w32FreeSpace");
        openForReading = hostLibraryFunction<OpenFile>(fileSystemLibrary, openFileName);
        setSize = hostLibraryFunction<SetFileSize>(fileSystemLibrary, setFileSizeName);
        createDirectory = hostLibraryFunction<PathCall>(fileSystemLibrary, createDirectoryName);
        isDirectory = hostLibraryFunction<PathCall>(fileSystemLibrary, isDirectoryName);
        setAttributes = hostLibraryFunction<SetAttributes>(fileSystemLibrary, setAttributesName);
        listOpen = hostLibraryFunction<ListOpen>(fileSystemLibrary, listOpenName);
        listCount = hostLibraryFunction<ListCount>(fileSystemLibrary, listCountName);
        listName = hostLibraryFunction<ListName>(fileSystemLibrary, listNameName);
        listIsDirectory = hostLibraryFunction<ListIsDirectory>(fileSystemLibrary, listIsDirectoryName);
        listSize = hostLibraryFunction<ListSize>(fileSystemLibrary, listSizeName);
        listClose = hostLibraryFunction<ListClose>(fileSystemLibrary, listCloseName);
        return open && create && close && read && write && seek && size && openDrive && closeDrive && freeSpace
            && openForReading && setSize && createDirectory && isDirectory && setAttributes && listOpen && listCount
            && listName && listIsDirectory && listSize && listClose;
    }
};

// A zero-terminated copy of a String for the host, freed with its holder.
class HostText {
public:
    explicit HostText(Ref<String> const& text)
        : m_text(text ? text->cstr() : nullptr)
    {
        // An empty String has no copy; the host gets an empty text.
        if (text && !m_text && text->isEmpty())
            m_empty = true;
    }
    ~HostText() { Heap::free(m_text); }
    char const* get() const { return m_text ? m_text : (m_empty ? "" : nullptr); }

    HostText(HostText const&) = delete;
    HostText& operator=(HostText const&) = delete;

private:
    char* m_text;
    bool m_empty = false;
};

enum class Kind : uint32_t { file, directory, listing };

// One numbered place for a handle; places are reused, never removed, so that
// numbers stay put.
class Handle : public Object {
public:
    bool used = false;
    Kind kind = Kind::file;
    void* host = nullptr;
    Ref<String> path;
};

class HostFileSystem final : public W32FileSys {
public:
    HostFileSystem(Ref<Mon> const& lock, Ref<TList<Ref<Handle>>> const& handles)
        : m_lock(lock)
        , m_handles(handles)
    {
        m_usable = m_calls.load();
    }

    ~HostFileSystem() override
    {
        for (uint32_t i = 0; i < m_handles->count(); ++i)
            release(m_handles->get(i));
    }

    uint32_t createEntry(uint32_t directory, Ref<String> name, uint32_t kind) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> parent = find(directory, Kind::directory);
        if (!parent || !name || name->isEmpty())
            return 0;
        Ref<String> path = parent->path->append('\\');
        path = path ? path->append(name) : path;
        HostText text(path);
        if (!text.get())
            return 0;
        if (kind == directoryKind)
            return m_calls.createDirectory(text.get()) ? 1 : 0;
        if (kind != fileKind)
            return 0;
        void* file = m_calls.create(text.get());
        if (!file)
            return 0;
        m_calls.close(file);
        return 1;
    }

    uint32_t open(Ref<String> path, uint32_t kind, uint32_t writable) override
    {
        Mon::Hold locked(*m_lock);
        HostText text(path);
        if (!m_usable || !text.get())
            return 0;
        if (kind == directoryKind)
            return m_calls.isDirectory(text.get()) ? add(Kind::directory, nullptr, path) : 0;
        if (kind != fileKind)
            return 0;
        void* file = writable ? m_calls.open(text.get()) : m_calls.openForReading(text.get(), 0);
        return file ? add(Kind::file, file, path) : 0;
    }

    uint32_t openListing(Ref<String> path, uint32_t directories, uint32_t files) override
    {
        Mon::Hold locked(*m_lock);
        HostText text(path);
        if (!m_usable || !text.get())
            return 0;
        void* listing = m_calls.listOpen(text.get(), directories, files);
        return listing ? add(Kind::listing, listing, path) : 0;
    }

    void close(uint32_t handle) override
    {
        Mon::Hold locked(*m_lock);
        if (handle == 0 || handle > m_handles->count())
            return;
        release(m_handles->get(handle - 1));
    }

    uint32_t listingCount(uint32_t listing) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(listing, Kind::listing);
        return entry ? m_calls.listCount(entry->host) : 0;
    }

    uint32_t read(uint32_t file, uint64_t position, uint32_t count, void* destination) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(file, Kind::file);
        if (!entry || !destination || !seek(entry->host, position))
            return 0;
        return m_calls.read(entry->host, destination, count);
    }

    uint32_t write(uint32_t file, uint64_t position, uint32_t count, void const* source) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(file, Kind::file);
        if (!entry || !source || !seek(entry->host, position))
            return 0;
        return m_calls.write(entry->host, source, count);
    }

    uint64_t size(uint32_t file) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(file, Kind::file);
        return entry ? m_calls.size(entry->host) : noSize;
    }

    bool setSize(uint32_t file, uint64_t size) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(file, Kind::file);
        return entry && m_calls.setSize(entry->host, uint32_t(size), uint32_t(size >> 32));
    }

    Ref<String> listingName(uint32_t listing, uint32_t index) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(listing, Kind::listing);
        if (!entry)
            return Ref<String>();
        char* name = static_cast<char*>(Heap::alloc(nameBytes));
        Ref<String> result;
        if (name && m_calls.listName(entry->host, index, name, nameBytes))
            result = String::create(name, 0, nameBytes);
        Heap::free(name);
        return result;
    }

    bool listingIsDirectory(uint32_t listing, uint32_t index) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(listing, Kind::listing);
        return entry && m_calls.listIsDirectory(entry->host, index);
    }

    uint64_t listingSize(uint32_t listing, uint32_t index) override
    {
        Mon::Hold locked(*m_lock);
        Ref<Handle> entry = find(listing, Kind::listing);
        return entry ? m_calls.listSize(entry->host, index) : 0;
    }

    bool freeSpace(Ref<String> path, uint64_t* totalBytes, uint64_t* freeBytes) override
    {
        if (!m_usable || !path || path->length() < 2 || path->at(1) != ':')
            return false;
        char letter = path->at(0);
        if (letter >= 'a' && letter <= 'z')
            letter = char(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z')
            return false;
        void* volume = m_calls.openDrive(int32_t(HostCall::volumeBit | uint32_t(letter - 'A')));
        if (!volume)
            return false;
        uint64_t total = 0;
        uint64_t free = 0;
        bool const known = m_calls.freeSpace(volume, &free, &total) != 0;
        m_calls.closeDrive(volume);
        if (known && totalBytes)
            *totalBytes = total;
        if (known && freeBytes)
            *freeBytes = free;
        return known;
    }

    bool setAttributes(uint32_t handle, uint32_t readonly, uint32_t hidden) override
    {
        Mon::Hold locked(*m_lock);
        if (handle == 0 || handle > m_handles->count())
            return false;
        Ref<Handle> entry = m_handles->get(handle - 1);
        if (!entry->used || entry->kind == Kind::listing)
            return false;
        HostText text(entry->path);
        return text.get() && m_calls.setAttributes(text.get(), readonly, hidden);
    }

private:
    bool seek(void* file, uint64_t position)
    {
        return m_calls.seek(file, uint32_t(position), uint32_t(position >> 32)) == position;
    }

    // The handle of that number and kind; empty for any other.
    Ref<Handle> find(uint32_t handle, Kind kind)
    {
        if (handle == 0 || handle > m_handles->count())
            return Ref<Handle>();
        Ref<Handle> entry = m_handles->get(handle - 1);
        return entry->used && entry->kind == kind ? entry : Ref<Handle>();
    }

    // A free number is reused; 0 when no memory is left (the host's handle is
    // closed then).
    uint32_t add(Kind kind, void* host, Ref<String> const& path)
    {
        uint32_t index = 0;
        while (index < m_handles->count() && m_handles->get(index)->used)
            ++index;
        Ref<Handle> entry = index < m_handles->count() ? m_handles->get(index) : Ref<Handle>(new Handle());
        if (!entry || (index == m_handles->count() && !m_handles->ins(index, entry))) {
            closeHost(kind, host);
            return 0;
        }
        entry->used = true;
        entry->kind = kind;
        entry->host = host;
        entry->path = path;
        return index + 1;
    }

    void closeHost(Kind kind, void* host)
    {
        if (host && kind == Kind::file)
            m_calls.close(host);
        else if (host && kind == Kind::listing)
            m_calls.listClose(host);
    }

    void release(Ref<Handle> const& entry)
    {
        if (!entry->used)
            return;
        closeHost(entry->kind, entry->host);
        entry->used = false;
        entry->host = nullptr;
        entry->path.release();
    }

    HostFileCalls m_calls;
    bool m_usable = false;
    Ref<Mon> m_lock;
    Ref<TList<Ref<Handle>>> m_handles;
};

}

W32FileSys::~W32FileSys() = default;

Ref<W32FileSys> W32FileSys::create()
{
    Ref<Mon> lock = Mon::create();
    Ref<TList<Ref<Handle>>> handles = TList<Ref<Handle>>::create();
    if (!lock || !handles)
        return Ref<W32FileSys>();
    return Ref<W32FileSys>(new HostFileSystem(lock, handles));
}
