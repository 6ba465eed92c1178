#pragma once

#include "runtime/Export.h"

// Marks what oshostdisks.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSHOSTDISKS)
#define OSHOSTDISKS_API
#elif defined(KORVANE_BUILDING_OSHOSTDISKS)
#define OSHOSTDISKS_API KORVANE_DLL_EXPORT
#else
#define OSHOSTDISKS_API KORVANE_DLL_IMPORT
#endif
