#pragma once

#include "platform/osfiles/OsfilesApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// One entry of a Directory listing.
class OSFILES_API DirectoryEntry : public Object {
public:
    // Empty only when no memory is left.
    static Ref<DirectoryEntry> create(Ref<String> name);

    ~DirectoryEntry() override;

    // The file's name, without the directory's path.
    virtual Ref<String> name();

private:
    explicit DirectoryEntry(Ref<String> const& name);

    Ref<String> m_name;
};
