#pragma once

#include "platform/osfiles/DirectoryEntry.h"
#include "platform/osfiles/OsfilesApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The files of a directory of the system's file service as they were when it was
// opened, in name order. Other images call these by slot, so their order is fixed.
class OSFILES_API Directory : public Object {
public:
    // The listing of "/logs/" (or "/logs"); empty for any other path, for writable
    // true and when the host has no logs directory.
    static Ref<Directory> open(Ref<String> path, bool writable);

    ~Directory() override;

    virtual uint32_t count() = 0;
    // Entry index; empty past the end.
    virtual Ref<DirectoryEntry> entry(uint32_t index) = 0;

protected:
    Directory() = default;
};
