#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// What a directory listing tells of one item.
struct FatEntryInfo {
    Ref<String> name; // the long name, else the short name
    uint64_t size = 0;
    uint64_t allocated = 0; // the same as size
    uint64_t created = 0; // creation date << 32 | creation time << 8 | fine time byte
    uint64_t accessed = 0; // last-access date << 32
};
