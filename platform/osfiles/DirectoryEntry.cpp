#include "platform/osfiles/DirectoryEntry.h"

DirectoryEntry::DirectoryEntry(Ref<String> const& name)
    : m_name(name)
{
}

DirectoryEntry::~DirectoryEntry() = default;

Ref<DirectoryEntry> DirectoryEntry::create(Ref<String> name)
{
    return name ? Ref<DirectoryEntry>(new DirectoryEntry(name)) : Ref<DirectoryEntry>();
}

Ref<String> DirectoryEntry::name()
{
    return m_name;
}
