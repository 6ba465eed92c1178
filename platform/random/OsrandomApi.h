#pragma once

#include "runtime/Export.h"

// Marks what osrandom.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSRANDOM)
#define OSRANDOM_API
#elif defined(KORVANE_BUILDING_OSRANDOM)
#define OSRANDOM_API KORVANE_DLL_EXPORT
#else
#define OSRANDOM_API KORVANE_DLL_IMPORT
#endif
