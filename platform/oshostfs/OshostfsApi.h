#pragma once

#include "runtime/Export.h"

// Marks what oshostfs.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSHOSTFS)
#define OSHOSTFS_API
#elif defined(KORVANE_BUILDING_OSHOSTFS)
#define OSHOSTFS_API KORVANE_DLL_EXPORT
#else
#define OSHOSTFS_API KORVANE_DLL_IMPORT
#endif
