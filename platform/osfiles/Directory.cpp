#include "platform/osfiles/Directory.h"

#include "platform/osfiles/LogsService.h"
#include "runtime/Heap.h"
#include "runtime/TList.h"

namespace {

constexpr uint32_t nameBytes = 256;

class LogsListing final : public Directory {
public:
    explicit LogsListing(Ref<TList<Ref<DirectoryEntry>>> const& entries)
        : m_entries(entries)
    {
    }

    uint32_t count() override { return m_entries->count(); }

    Ref<DirectoryEntry> entry(uint32_t index) override
    {
        return index < m_entries->count() ? m_entries->get(index) : Ref<DirectoryEntry>();
    }

private:
    Ref<TList<Ref<DirectoryEntry>>> m_entries;
};

// The names of the host's listing; empty when memory runs out.
Ref<TList<Ref<DirectoryEntry>>> readEntries(LogsService::Calls const& calls, void* list)
{
    Ref<TList<Ref<DirectoryEntry>>> entries = TList<Ref<DirectoryEntry>>::create();
    char* name = static_cast<char*>(Heap::alloc(nameBytes));
    uint32_t const count = calls.listCount(list);
    for (uint32_t i = 0; entries && name && i < count; ++i) {
        if (!calls.listName(list, i, name, nameBytes))
            continue;
        Ref<DirectoryEntry> entry = DirectoryEntry::create(String::create(name, 0, nameBytes));
        if (!entry || !entries->ins(entries->count(), entry))
            entries.release();
    }
    if (!name)
        entries.release();
    Heap::free(name);
    return entries;
}

}

Directory::~Directory() = default;

Ref<Directory> Directory::open(Ref<String> path, bool writable)
{
    LogsService::Calls calls;
    if (writable || !LogsService::isDirectory(path) || !LogsService::load(calls))
        return Ref<Directory>();
    void* list = calls.listOpen();
    if (!list)
        return Ref<Directory>();
    Ref<TList<Ref<DirectoryEntry>>> entries = readEntries(calls, list);
    calls.listClose(list);
    return entries ? Ref<Directory>(new LogsListing(entries)) : Ref<Directory>();
}
