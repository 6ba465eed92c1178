#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The name of a partition type id from the table of type names, or null when the
// id is not in the table.
char const* partitionTypeTableName(uint32_t type);

// The name of a partition type id: "unknown" for an id not in the table, the
// catalogue's words for free space (0x30) and a whole drive (0x31).
Ref<String> partitionTypeName(uint32_t type);
