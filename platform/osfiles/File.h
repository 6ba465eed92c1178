#pragma once

#include "platform/osfiles/OsfilesApi.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A file of the system's file service, read from its start. The service holds
// the logs directory "/logs/", for reading only. Other images call these by slot,
// so their order is fixed; as an InStrm, its table holds InStrm::read before them.
class OSFILES_API File : public InStrm {
public:
    // The file of a path "/logs/NAME"; empty when there is no such file, for any
    // other path, and for writable true.
    static Ref<File> open(Ref<String> path, bool writable);

    ~File() override;

    // The file's size in bytes when it was opened.
    virtual uint32_t size() = 0;

protected:
    File() = default;
};
