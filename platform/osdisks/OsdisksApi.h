#pragma once

#include "runtime/Export.h"

// Marks what osdisks.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSDISKS)
#define OSDISKS_API
#elif defined(KORVANE_BUILDING_OSDISKS)
#define OSDISKS_API KORVANE_DLL_EXPORT
#else
#define OSDISKS_API KORVANE_DLL_IMPORT
#endif

// For definitions of functions declared elsewhere without the marker
// (BlockDev::create, declared with the block device interface).
#if defined(KORVANE_BUILDING_OSDISKS)
#define OSDISKS_DEFINITION KORVANE_DLL_EXPORT
#else
#define OSDISKS_DEFINITION
#endif
