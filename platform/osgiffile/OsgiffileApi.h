#pragma once

#include "runtime/Export.h"

// Marks what osgiffile.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSGIFFILE)
#define OSGIFFILE_API
#elif defined(KORVANE_BUILDING_OSGIFFILE)
#define OSGIFFILE_API KORVANE_DLL_EXPORT
#else
#define OSGIFFILE_API KORVANE_DLL_IMPORT
#endif
