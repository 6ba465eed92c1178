#pragma once

#include "runtime/Export.h"

// Marks what osgraphics.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSGRAPHICS)
#define OSGRAPHICS_API
#elif defined(KORVANE_BUILDING_OSGRAPHICS)
#define OSGRAPHICS_API KORVANE_DLL_EXPORT
#else
#define OSGRAPHICS_API KORVANE_DLL_IMPORT
#endif
