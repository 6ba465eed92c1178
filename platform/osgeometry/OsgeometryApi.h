#pragma once

#include "runtime/Export.h"

// Marks what osgeometry.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSGEOMETRY)
#define OSGEOMETRY_API
#elif defined(KORVANE_BUILDING_OSGEOMETRY)
#define OSGEOMETRY_API KORVANE_DLL_EXPORT
#else
#define OSGEOMETRY_API KORVANE_DLL_IMPORT
#endif
